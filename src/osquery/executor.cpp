#include "osquery/executor.hpp"

#include <chrono>

#include "base/utf.hpp"
#include "models/json_codec.hpp"
#include "osquery/output_encoder.hpp"
#include "osquery/query_guard.hpp"

namespace kelvarin::osquery {

namespace {

constexpr std::string_view kSystemInfoQuery =
    "SELECT uuid AS device_id, hostname AS device_name FROM system_info";
constexpr std::string_view kOSVersionQuery = "SELECT name, version, platform FROM os_version";

}  // namespace

Result<std::string> Executor::RunOSQuery(const Context& ctx, const std::string& sql) const {
  return RunnerOrDefault(Runner).Run(ctx, OSQueryPath, {"--json", sql});
}

bool Executor::IsQueryAllowedOnCurrentOS(const models::QueryConfig& query) const {
  return IsQueryAllowedOnOS(query, CurrentOS());
}

models::QueryResult Executor::ExecuteQuery(const Context& ctx,
                                           const models::QueryConfig& query) const {
  models::QueryResult result;
  result.SQLQuery = query.Query;
  result.QueryName = query.QueryName;
  result.Timestamp = WallNow();

  if (Status valid = ValidateQuery(query.Query); !valid.ok()) {
    Logger->Error().Err(valid.error()).Str("query", query.QueryName).Msg("query validation failed");
    result.Error = valid.error().Message();
    return result;
  }
  Result<std::string> output = RunOSQuery(ctx, query.Query);
  if (!output.ok()) {
    Logger->Error().Err(output.error()).Msg("osquery execution failed");
    result.Error = output.error().Message();
    return result;
  }
  try {
    // The parser refuses invalid UTF-8 outright; one odd byte in one row must not cost the rest.
    result.Data = nlohmann::json::parse(utf::IsValid(*output) ? *output : utf::Sanitize(*output));
  } catch (const nlohmann::json::exception& e) {
    const Error parse_error(e.what());
    Logger->Error().Err(parse_error).Msg("failed to parse osquery JSON output");
    result.Error = parse_error.Message();
    result.Data = nullptr;
  }
  return result;
}

Result<std::optional<models::SystemIdentifier>> Executor::GetSystemInfo(const Context& ctx) const {
  Logger->Debug().Str("osquery_path", OSQueryPath).Msg("issuing system info query...");
  Result<std::string> system_output = RunOSQuery(ctx, std::string(kSystemInfoQuery));
  if (!system_output.ok()) return system_output.error();
  static constexpr std::string_view kSystemKeys[] = {"device_id", "device_name"};
  auto system_rows = models::ParseTextRows(*system_output, kSystemKeys);
  if (!system_rows.ok()) return system_rows.error();
  if (system_rows->empty()) return std::optional<models::SystemIdentifier>();

  Result<std::string> os_output = RunOSQuery(ctx, std::string(kOSVersionQuery));
  if (!os_output.ok()) return os_output.error();
  static constexpr std::string_view kOSKeys[] = {"name", "version", "platform"};
  auto os_rows = models::ParseTextRows(*os_output, kOSKeys);
  if (!os_rows.ok()) return os_rows.error();

  models::SystemIdentifier identifier;
  identifier.DeviceID = system_rows->front().at("device_id");
  identifier.DeviceName = system_rows->front().at("device_name");
  if (!os_rows->empty()) {
    const auto& os = os_rows->front();
    identifier.Platform = os.at("platform");
    identifier.OS.Name = os.at("name");
    identifier.OS.Version = os.at("version");
  }
  return std::optional<models::SystemIdentifier>(std::move(identifier));
}

Status Executor::ExecuteCatalog(const Context& ctx, const models::QueryCatalog& catalog,
                                fileio::BatchSink& sink) const {
  auto identifier = GetSystemInfo(ctx);
  if (!identifier.ok()) {
    Logger->Error().Err(identifier.error()).Msg("failed getting system info");
    return identifier.error();
  }
  const auto query_count = static_cast<std::int64_t>(catalog.Queries.size());
  Logger->Info()
      .Str("catalog", catalog.CatalogName)
      .Int("query_count", query_count)
      .Msg("Executing query catalog");

  std::int64_t results = 0;
  for (const models::QueryConfig& query : catalog.Queries) {
    if (!IsQueryAllowedOnCurrentOS(query)) {
      Logger->Debug()
          .Str("query", query.QueryName)
          .Str("current_os", CurrentOS())
          .Msg("Skipping query - not allowed on current OS");
      continue;
    }
    const std::string normalized = NormalizeSQL(query.Query);
    Logger->Debug().Str("query", normalized).Msg("Executing query");
    if (results == 0) {
      if (Status begun = sink.Begin(*identifier, catalog.CatalogName); !begun.ok()) return begun;
    }
    if (Status written = StreamQuery(ctx, query, normalized, sink); !written.ok()) return written;
    ++results;
  }
  if (results == 0) return {};
  Logger->Info()
      .Str("catalog", catalog.CatalogName)
      .Int("total_queries", query_count)
      .Int("results_collected", results)
      .Msg("Catalog execution completed successfully");
  return {};
}

Status Executor::StreamQuery(const Context& ctx, const models::QueryConfig& query,
                             const std::string& normalized_sql, fileio::BatchSink& sink) const {
  models::QueryResult head;
  head.SQLQuery = normalized_sql;
  head.QueryName = query.QueryName;
  head.Timestamp = WallNow();
  if (Status begun = sink.BeginResult(head); !begun.ok()) return begun;

  if (Status valid = ValidateQuery(query.Query); !valid.ok()) {
    Logger->Error().Err(valid.error()).Str("query", query.QueryName).Msg("query validation failed");
    return sink.EndResult(valid.error().Message());
  }
  std::optional<Error> sink_error;
  const TextWriter write_data = [&sink, &sink_error](std::string_view text) {
    Status written = sink.WriteData(text);
    if (!written.ok()) sink_error = written.error();
    return written;
  };
  std::optional<Result<EncodedOutput>> encoded;
  const Status ran = RunnerOrDefault(Runner).Stream(
      ctx, OSQueryPath, {"--json", query.Query},
      [&](ByteSource& output) { encoded = EncodeOutput(output, write_data); });
  if (sink_error) return *sink_error;
  if (!ran.ok()) {
    Logger->Error().Err(ran.error()).Msg("osquery execution failed");
    return sink.EndResult(ran.error().Message());
  }
  if (!encoded) {  // a runner that never handed over the output: it printed nothing
    TextSource nothing("");
    encoded = EncodeOutput(nothing, write_data);
  }
  if (!encoded->ok()) {
    Logger->Error().Err(encoded->error()).Msg("failed to parse osquery JSON output");
    return sink.EndResult(encoded->error().Message());
  }
  if (!(*encoded)->is_null) {
    Logger->Debug()
        .Str("query", query.QueryName)
        .Int("records", (*encoded)->records)
        .Msg("Query executed successfully");
  }
  return sink.EndResult("");
}

kelvarin::Clock::WallTime Executor::WallNow() const {
  return Clock ? Clock->WallNow() : SystemClock().WallNow();
}

}  // namespace kelvarin::osquery

#include "osquery/executor.hpp"

#include <chrono>

#include "base/utf.hpp"
#include "models/json_codec.hpp"
#include "osquery/query_guard.hpp"

namespace kelvarin::osquery {

namespace {

constexpr std::string_view kSystemInfoQuery =
    "SELECT uuid AS device_id, hostname AS device_name FROM system_info";
constexpr std::string_view kOSVersionQuery = "SELECT name, version, platform FROM os_version";

std::int64_t RecordCount(const nlohmann::json& data) {
  return data.is_array() ? static_cast<std::int64_t>(data.size()) : 0;
}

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
  result.Timestamp = Clock ? Clock->WallNow() : SystemClock().WallNow();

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

Result<std::optional<models::QueryResultBatch>> Executor::ExecuteCatalog(
    const Context& ctx, const models::QueryCatalog& catalog) const {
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

  std::vector<models::QueryResult> results;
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
    models::QueryResult result = ExecuteQuery(ctx, query);
    result.SQLQuery = normalized;
    if (!result.Data.is_null()) {
      Logger->Debug()
          .Str("query", query.QueryName)
          .Int("records", RecordCount(result.Data))
          .Msg("Query executed successfully");
    }
    results.push_back(std::move(result));
  }
  if (results.empty()) return std::optional<models::QueryResultBatch>();

  models::QueryResultBatch batch;
  batch.Identifier = std::move(*identifier);
  batch.CatalogName = catalog.CatalogName;
  batch.Results = std::move(results);
  Logger->Info()
      .Str("catalog", catalog.CatalogName)
      .Int("total_queries", query_count)
      .Int("results_collected", static_cast<std::int64_t>(batch.Results.size()))
      .Msg("Catalog execution completed successfully");
  return std::optional<models::QueryResultBatch>(std::move(batch));
}

}  // namespace kelvarin::osquery

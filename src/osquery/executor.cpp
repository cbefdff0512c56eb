/*
 * Runs SQL through the osquery shell, returning a single query's rows whole or streaming a
 * catalog's results into a sink. Both paths stamp the result, validate the SQL, ask the
 * quarantine, run the child, translate its failure and report the outcome back to the quarantine,
 * in that order. A catalog reads the system info first and opens the batch only at its first
 * allowed query. Per-call state lives in locals; the quarantine carries knowledge from one run to
 * the next, so a kill on either path counts for both.
 */
#include "osquery/executor.hpp"

#include <chrono>

#include "base/time_format.hpp"
#include "base/utf.hpp"
#include "models/json_codec.hpp"
#include "osquery/output_encoder.hpp"
#include "osquery/query_guard.hpp"
#include "platform/process.hpp"

namespace kelvarin::osquery {

namespace {

// The aliases are the keys GetSystemInfo looks up in the rows, so they must change together with
// kSystemKeys.
constexpr std::string_view kSystemInfoQuery =
    "SELECT uuid AS device_id, hostname AS device_name FROM system_info";
constexpr std::string_view kOSVersionQuery = "SELECT name, version, platform FROM os_version";

// A run killed for a limit or its timeout fails with this kind; the quarantine counts them.
constexpr ErrorKind kErrQueryKilled{"query killed for its limits"};

// A query is known by its name and text: one the backend changed gets its chances again.
std::string QueryKey(const models::QueryConfig& query) {
  // NormalizeSQL turns the line break and tab of "SELECT a\n\tFROM t" into one space, so such a
  // change of layout keeps the key and its count of kills.
  return query.QueryName + "\n" + NormalizeSQL(query.Query);
}

}  // namespace

Context Executor::QueryContext(const Context& ctx) const {
  // The timeout belongs to one run, so each run takes a fresh context here instead of sharing one
  // across a catalog.
  return QueryTimeout.count() > 0 ? ctx.WithTimeout(QueryTimeout) : ctx;
}

Error Executor::RunFailure(const Context& ctx, const Context& query_ctx, Error err) const {
  // Both limit kinds fold into the one kind NoteRun looks for. The text gains a prefix: "exceeded
  // its memory limit of 500 MB" becomes "query exceeded its memory limit of 500 MB".
  if (Is(err, platform::kErrMemoryLimit) || Is(err, platform::kErrCpuTimeLimit)) {
    return Error("query " + err.Message(), kErrQueryKilled);
  }
  // A cancelled caller also ends the derived context, so the caller's must still be live for this
  // to be a timeout. Limits are tested first, so a limit kill keeps its own message even if the
  // time has run out since.
  if (!ctx.Done() && query_ctx.Done()) {
    return Error("query timed out after " + std::to_string(QueryTimeout.count()) + " s",
                 kErrQueryKilled);
  }
  return err;
}

// Nothing on this path checks the SQL: ExecuteQuery validates it beforehand, and GetSystemInfo
// passes only the constants above. RunFailure must get the same query_ctx the run had, or a
// timeout would go unnoticed.
Result<std::string> Executor::RunOSQuery(const Context& ctx, const std::string& sql) const {
  const Context query_ctx = QueryContext(ctx);
  Result<std::string> output = RunnerOrDefault(Runner).Run(query_ctx, OSQueryPath, {"--json", sql});
  if (output.ok()) return output;
  return RunFailure(ctx, query_ctx, output.error());
}

std::optional<std::string> Executor::SkipReason(const models::QueryConfig& query) const {
  if (!Quarantine) return std::nullopt;
  // NoteRun uses the same key and the same clock; if either differed, a kill recorded there would
  // not be found here.
  const std::optional<kelvarin::Clock::WallTime> until =
      Quarantine->SkippedUntil(QueryKey(query), WallNow());
  if (!until) return std::nullopt;
  return "query skipped until " + timefmt::Rfc3339(*until, std::chrono::seconds(0)) +
         ": killed for its limits " + std::to_string(QueryQuarantine::kKillsInARow) +
         " times in a row";
}

void Executor::NoteRun(const Context& ctx, const models::QueryConfig& query,
                       const Status& outcome) const {
  // A run cut short by the agent's own stop says nothing about the query.
  if (!Quarantine || ctx.Done()) return;
  // Success and ordinary failure both pass false, which breaks a row of kills.
  const bool killed = !outcome.ok() && Is(outcome.error(), kErrQueryKilled);
  // A true return has to mean a killed run, because the warning reads the error that only a failed
  // outcome holds.
  if (Quarantine->NoteRun(QueryKey(query), killed, WallNow())) {
    Logger->Warn()
        .Str("query", query.QueryName)
        .Str("error", outcome.error().Message())
        .Msg("query killed for its limits 3 times in a row; skipping it for a day");
  }
}

bool Executor::IsQueryAllowedOnCurrentOS(const models::QueryConfig& query) const {
  return IsQueryAllowedOnOS(query, CurrentOS());
}

models::QueryResult Executor::ExecuteQuery(const Context& ctx,
                                           const models::QueryConfig& query) const {
  models::QueryResult result;
  result.SQLQuery = query.Query;
  result.QueryName = query.QueryName;
  // Taken before any check, so it marks the start of the attempt, and rejected or skipped queries
  // carry it too.
  result.Timestamp = WallNow();

  if (Status valid = ValidateQuery(query.Query); !valid.ok()) {
    Logger->Error().Err(valid.error()).Str("query", query.QueryName).Msg("query validation failed");
    result.Error = valid.error().Message();
    return result;
  }
  // A skipped query returns without NoteRun, so the skip itself does not touch the count of kills.
  if (std::optional<std::string> skipped = SkipReason(query)) {
    Logger->Warn().Str("query", query.QueryName).Msg(*skipped);
    result.Error = *skipped;
    return result;
  }
  Result<std::string> output = RunOSQuery(ctx, query.Query);
  if (!output.ok()) {
    Logger->Error().Err(output.error()).Msg("osquery execution failed");
    result.Error = output.error().Message();
    // RunOSQuery has already put the error through RunFailure, so its kind tells a kill from other
    // failures.
    NoteRun(ctx, query, output.error());
    return result;
  }
  // Noted before parsing: a run with unreadable output was still not killed. Empty output ends in
  // the catch below, as empty text is not JSON.
  NoteRun(ctx, query, {});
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

// Makes up to two runs, each with its own timeout, so the whole call can take about twice
// QueryTimeout. Neither run is reported to the quarantine.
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
  // at() throws on an absent key, so these lookups rely on ParseTextRows giving each row the keys
  // it was passed.
  identifier.DeviceID = system_rows->front().at("device_id");
  identifier.DeviceName = system_rows->front().at("device_name");
  // Without an os_version row the identifier is still returned, with Platform and OS left at their
  // defaults.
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
  // A missing identifier is no failure: the empty optional goes to sink.Begin and the catalog runs
  // on.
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
    // The count doubles as the flag that the batch is open: zero means Begin has not been called
    // yet.
    if (results == 0) {
      if (Status begun = sink.Begin(*identifier, catalog.CatalogName); !begun.ok()) return begun;
    }
    // Rejected, skipped and failed queries return ok here and count as results, since the sink
    // holds an entry for each.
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

// Once BeginResult succeeds, every path ends in one EndResult, unless the sink itself has failed.
Status Executor::StreamQuery(const Context& ctx, const models::QueryConfig& query,
                             const std::string& normalized_sql, fileio::BatchSink& sink) const {
  models::QueryResult head;
  // The normalized text is only for the record; osquery gets query.Query as written.
  head.SQLQuery = normalized_sql;
  head.QueryName = query.QueryName;
  head.Timestamp = WallNow();
  if (Status begun = sink.BeginResult(head); !begun.ok()) return begun;

  if (Status valid = ValidateQuery(query.Query); !valid.ok()) {
    Logger->Error().Err(valid.error()).Str("query", query.QueryName).Msg("query validation failed");
    return sink.EndResult(valid.error().Message());
  }
  if (std::optional<std::string> skipped = SkipReason(query)) {
    Logger->Warn().Str("query", query.QueryName).Msg(*skipped);
    return sink.EndResult(*skipped);
  }
  std::optional<Error> sink_error;
  // The encoder hands back a failed write as its own error, so the sink's error is kept apart here
  // to tell it from unreadable output.
  const TextWriter write_data = [&sink, &sink_error](std::string_view text) {
    Status written = sink.WriteData(text);
    if (!written.ok()) sink_error = written.error();
    return written;
  };
  std::optional<Result<EncodedOutput>> encoded;
  const Context query_ctx = QueryContext(ctx);
  const Status ran = RunnerOrDefault(Runner).Stream(
      query_ctx, OSQueryPath, {"--json", query.Query},
      [&](ByteSource& output) { encoded = EncodeOutput(output, write_data); });
  if (sink_error) return *sink_error;
  // The run's failure goes before the encoder's: a killed child leaves its JSON cut short, and
  // that parse error would hide the reason. Part of the data may already be in the sink, so the
  // error given to EndResult is what marks the result as failed.
  if (!ran.ok()) {
    const Error failure = RunFailure(ctx, query_ctx, ran.error());
    Logger->Error().Err(failure).Str("query", query.QueryName).Msg("osquery execution failed");
    NoteRun(ctx, query, failure);
    return sink.EndResult(failure.Message());
  }
  NoteRun(ctx, query, {});
  if (!encoded) {  // a runner that never handed over the output: it printed nothing
    TextSource nothing("");
    encoded = EncodeOutput(nothing, write_data);
  }
  if (!encoded->ok()) {
    Logger->Error().Err(encoded->error()).Msg("failed to parse osquery JSON output");
    return sink.EndResult(encoded->error().Message());
  }
  // A top-level null is no error but logs no success. The record count is the number of elements
  // of a top-level array, and 0 for any other value.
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

// The only place where SQL runs: each query goes through the read-only guard and then to the
// osquery shell as a child process (`--json <sql>`). A catalog's results go to a sink as osquery
// prints them (output_encoder.hpp), so no whole output is ever held. A query that outlives its
// timeout or passes a limit of the runner's is killed, and its result says so; the other queries
// of its catalog run on. Several threads may share one Executor, each call starting its own
// children.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "fileio/batch_sink.hpp"
#include "logging/logger.hpp"
#include "models/records.hpp"
#include "osquery/command_runner.hpp"
#include "osquery/query_quarantine.hpp"

namespace kelvarin::osquery {

struct Executor {
  std::string OSQueryPath;
  logging::LoggerPtr Logger;
  std::shared_ptr<const CommandRunner> Runner;    // null: ExecCommandRunner
  std::shared_ptr<const kelvarin::Clock> Clock;   // null: the system clock; stamps each result
  std::chrono::seconds QueryTimeout{0};           // of each osquery run; zero: none
  std::shared_ptr<QueryQuarantine> Quarantine{};  // null: a query killed for limits runs again

  bool IsQueryAllowedOnCurrentOS(const models::QueryConfig& query) const;
  // Never fails: a rejected, failed or unparsable query is reported inside the result.
  models::QueryResult ExecuteQuery(const Context& ctx, const models::QueryConfig& query) const;
  // No identifier (and no error) when system_info has no rows.
  Result<std::optional<models::SystemIdentifier>> GetSystemInfo(const Context& ctx) const;
  // Runs the catalog's queries one by one, writing each result to `sink` as osquery prints it;
  // the sink sees nothing when no query of the catalog may run on this operating system. Fails
  // when the system info cannot be read (the sink sees nothing) or when the sink fails (the
  // catalog stops there).
  Status ExecuteCatalog(const Context& ctx, const models::QueryCatalog& catalog,
                        fileio::BatchSink& sink) const;

 private:
  Result<std::string> RunOSQuery(const Context& ctx, const std::string& sql) const;
  // The run's context: the caller's, bounded by the timeout.
  Context QueryContext(const Context& ctx) const;
  // The error of a failed run as its result shows it: a kill for a limit or the timeout says so.
  Error RunFailure(const Context& ctx, const Context& query_ctx, Error err) const;
  // Why the query is not run now, if it is in quarantine.
  std::optional<std::string> SkipReason(const models::QueryConfig& query) const;
  // Tells the quarantine how a run ended.
  void NoteRun(const Context& ctx, const models::QueryConfig& query, const Status& outcome) const;
  // One query of a catalog, as ExecuteQuery, into `sink`; fails only when the sink does.
  Status StreamQuery(const Context& ctx, const models::QueryConfig& query,
                     const std::string& normalized_sql, fileio::BatchSink& sink) const;
  kelvarin::Clock::WallTime WallNow() const;
};

}  // namespace kelvarin::osquery

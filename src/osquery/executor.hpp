// The only place where SQL runs: each query goes through the read-only guard and then to the
// osquery shell as a child process (`--json <sql>`). Stateless; several threads may share one
// Executor, each call starting its own children.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "logging/logger.hpp"
#include "models/records.hpp"
#include "osquery/command_runner.hpp"

namespace kelvarin::osquery {

struct Executor {
  std::string OSQueryPath;
  logging::LoggerPtr Logger;
  std::shared_ptr<const CommandRunner> Runner;   // null: ExecCommandRunner
  std::shared_ptr<const kelvarin::Clock> Clock;  // null: the system clock; stamps each result

  bool IsQueryAllowedOnCurrentOS(const models::QueryConfig& query) const;
  // Never fails: a rejected, failed or unparsable query is reported inside the result.
  models::QueryResult ExecuteQuery(const Context& ctx, const models::QueryConfig& query) const;
  // No identifier (and no error) when system_info has no rows.
  Result<std::optional<models::SystemIdentifier>> GetSystemInfo(const Context& ctx) const;
  // No batch (and no error) when no query of the catalog may run on this operating system.
  Result<std::optional<models::QueryResultBatch>> ExecuteCatalog(
      const Context& ctx, const models::QueryCatalog& catalog) const;

 private:
  Result<std::string> RunOSQuery(const Context& ctx, const std::string& sql) const;
};

}  // namespace kelvarin::osquery

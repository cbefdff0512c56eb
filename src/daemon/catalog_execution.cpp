// Turning catalogs into result files and result files into uploads: ExecuteCatalog,
// ExecuteAllQueries and RunOnce.
#include <cstdint>

#include "daemon/daemon.hpp"
#include "fileio/result_file.hpp"

namespace kelvarin::daemon {

// Runs one catalog and writes its results to a file, whose path is noted for RunOnce to collect.
// The command id must be set on the batch before the write, which passes it on to the file writer.
Status Daemon::ExecuteCatalog(const Context& ctx, const std::string& command_id,
                              const models::QueryCatalog& catalog) {
  auto batch = executor_->ExecuteCatalog(ctx, catalog);
  if (!batch.ok()) return batch.error();  // the executor has logged it
  if (!batch->has_value()) return {};     // no query may run on this operating system
  models::QueryResultBatch& results = **batch;
  results.CommandID = command_id;
  const logging::LoggerPtr logger = Logger();
  Result<std::string> path = fileio::WriteQueryResultsToFile(
      results.Identifier, results.CatalogName, results.Results, results.CommandID, *logger,
      config_->Snapshot().GetOutputDir());
  if (!path.ok()) {
    logger->Error().Err(path.error()).Msg("Failed to write query results to file");
    return path.error();
  }
  AddWrittenFile(std::move(*path));
  return {};
}

// Only a failure to get the list is returned. A catalog that fails is logged and the loop goes on,
// so the others still run and the call succeeds.
Status Daemon::ExecuteAllQueries(const Context& ctx, const std::string& command_id) {
  const logging::LoggerPtr logger = Logger();
  logger->Info().Msg("Executing all query catalogs");
  auto catalogs = fetcher_->GetQueryCatalogs();
  if (!catalogs.ok()) {
    logger->Error().Err(catalogs.error()).Msg("failed getting query catalogs");
    return catalogs.error();
  }
  if (!catalogs->has_value()) return {};  // no list and no error: nothing to run
  for (const models::QueryCatalog& catalog : **catalogs) {
    if (Status ran = ExecuteCatalog(ctx, command_id, catalog); !ran.ok()) {
      logger->Error()
          .Err(ran.error())
          .Str("catalog", catalog.CatalogName)
          .Msg("Failed to execute catalog");
    }
  }
  return {};
}

Status Daemon::RunOnce(const Context& ctx, const std::string& command_id) {
  const logging::LoggerPtr logger = Logger();
  const bool dry_run = DryRun();
  if (dry_run) {
    logger->Info().Msg("Running in dry-run mode - results will not be sent to the backend");
  }
  // Checked before any query runs, so with ingestion disabled a dry run writes no files either.
  if (!ingestEnabled()) {
    logger->Info().Msg("ingestion disabled; skipping run");
    return {};
  }
  logger->Info().Msg("Running one-time collection of all queries");
  if (Status ran = ExecuteAllQueries(ctx, command_id); !ran.ok()) return ran;
  // Taken in a dry run as well, so its files do not stay on the list for a later run to upload.
  std::vector<std::string> paths = GetAndClearWrittenFiles();
  if (!dry_run) {
    ingestor_->PerformIngestion(ctx, paths);
    return {};
  }
  // The count has to come before the list: the chain runs left to right, and Strs is given the
  // paths by move.
  logger->Info()
      .Int("file_count", static_cast<std::int64_t>(paths.size()))
      .Strs("files", std::move(paths))
      .Msg("Dry-run mode: skipping ingestion, results written to files");
  return {};
}

}  // namespace kelvarin::daemon

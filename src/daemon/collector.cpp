#include "daemon/collector.hpp"

#include <cstdint>
#include <utility>

#include "fileio/result_file.hpp"

namespace kelvarin::daemon {

Collector::Collector(config::ConfigPtr config, std::unique_ptr<catalog::Fetcher> fetcher,
                     std::unique_ptr<ingest::Ingestor> ingestor,
                     std::shared_ptr<const CatalogExecutor> executor, const Clock& clock,
                     LoggerSource logger)
    : config_(std::move(config)),
      fetcher_(std::move(fetcher)),
      ingestor_(std::move(ingestor)),
      executor_(std::move(executor)),
      clock_(clock),
      logger_(std::move(logger)) {}

Result<std::optional<catalog::CatalogList>> Collector::GetQueryCatalogs() {
  return fetcher_->GetQueryCatalogs();
}

Status Collector::ExecuteCatalog(const Context& ctx, const std::string& command_id,
                              const models::QueryCatalog& catalog) {
  auto batch = executor_->ExecuteCatalog(ctx, catalog);
  if (!batch.ok()) return batch.error();  // the executor has logged it
  if (!batch->has_value()) return {};     // no query may run on this operating system
  models::QueryResultBatch& results = **batch;
  results.CommandID = command_id;
  const logging::LoggerPtr logger = logger_();
  Result<std::string> path = fileio::WriteQueryResultsToFile(
      results, *logger, config_->Snapshot().GetOutputDir(), clock_.WallNow());
  if (!path.ok()) {
    logger->Error().Err(path.error()).Msg("Failed to write query results to file");
    return path.error();
  }
  AddWrittenFile(std::move(*path));
  return {};
}

Status Collector::ExecuteAllQueries(const Context& ctx, const std::string& command_id) {
  const logging::LoggerPtr logger = logger_();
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

Status Collector::RunOnce(const Context& ctx, const std::string& command_id) {
  const logging::LoggerPtr logger = logger_();
  const bool dry_run = DryRun();
  if (dry_run) {
    logger->Info().Msg("Running in dry-run mode - results will not be sent to the backend");
  }
  if (!IngestEnabled()) {
    logger->Info().Msg("ingestion disabled; skipping run");
    return {};
  }
  logger->Info().Msg("Running one-time collection of all queries");
  if (Status ran = ExecuteAllQueries(ctx, command_id); !ran.ok()) return ran;
  std::vector<std::string> paths = GetAndClearWrittenFiles();
  if (!dry_run) {
    ingestor_->PerformIngestion(ctx, paths);
    return {};
  }
  logger->Info()
      .Int("file_count", static_cast<std::int64_t>(paths.size()))
      .Strs("files", std::move(paths))
      .Msg("Dry-run mode: skipping ingestion, results written to files");
  return {};
}

void Collector::StartPeriodicIngestion(tasks::TaskGroup& tasks, Clock::Duration period) {
  ingestor_->StartPeriodicIngestion(tasks, period, [this] { return IngestableFiles(); });
}

void Collector::AddWrittenFile(std::string path) { written_files_.Add(std::move(path)); }

std::vector<std::string> Collector::GetAndClearWrittenFiles() { return written_files_.TakeAll(); }

std::vector<std::string> Collector::IngestableFiles() {
  if (!IngestEnabled()) return {};
  return GetAndClearWrittenFiles();
}

void Collector::SetIngestEnabled(bool enabled) {
  if (ingest_enabled_.exchange(enabled) == enabled) return;
  logger_()->Info().Bool("ingest_enabled", enabled).Msg("Applied ingestion desired state");
}

void Collector::SetUserAgent(std::string user_agent) {
  ingestor_->SetUserAgent(std::move(user_agent));
}

}  // namespace kelvarin::daemon

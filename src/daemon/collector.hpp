// The collection unit, shared by the scheduler, the `sync-now` command and `run-once`: fetch the
// catalogs, run each through the executor straight into its result file, keep the registry of
// files written and not yet uploaded, and upload them. Outside dry runs the registry is also
// kept in an upload journal of this process in the output folder (upload_journal.hpp): the
// first run-once or periodic ingestion of a process takes over the files that processes which
// ended left unsent.
//
// Ownership: owns the catalog fetcher, the ingestor, the registry and the collection switch;
// shares the configuration and the executor. Thread-safe: every member may be called from any
// thread, also at the same time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "catalog/fetcher.hpp"
#include "config/config.hpp"
#include "daemon/catalog_executor.hpp"
#include "daemon/upload_journal.hpp"
#include "daemon/written_files.hpp"
#include "ingest/ingestor.hpp"
#include "logging/logger.hpp"
#include "models/records.hpp"
#include "tasks/task_group.hpp"

namespace kelvarin::daemon {

// The logger of the moment: it gains the device id once the daemon knows it.
using LoggerSource = std::function<logging::LoggerPtr()>;

class Collector {
 public:
  Collector(config::ConfigPtr config, std::unique_ptr<catalog::Fetcher> fetcher,
            std::unique_ptr<ingest::Ingestor> ingestor,
            std::shared_ptr<const CatalogExecutor> executor, const Clock& clock,
            LoggerSource logger);

  // The catalogs from the backend, or the last good list.
  Result<std::optional<catalog::CatalogList>> GetQueryCatalogs();
  const CatalogExecutor& Executor() const { return *executor_; }

  // Runs one catalog and records its result file; `command_id` (may be empty) goes into the
  // batch.
  Status ExecuteCatalog(const Context& ctx, const std::string& command_id,
                        const models::QueryCatalog& catalog);
  // Runs every catalog, whatever its schedule; failed catalogs are logged and skipped.
  Status ExecuteAllQueries(const Context& ctx, const std::string& command_id);
  // ExecuteAllQueries, then uploads every registered file (unless dry-run).
  Status RunOnce(const Context& ctx, const std::string& command_id);
  // Every `period` (the first `offset` later), as a task of `tasks`, uploads what
  // IngestableFiles gives (first taking over the files an earlier process left unsent).
  void StartPeriodicIngestion(tasks::TaskGroup& tasks, Clock::Duration period,
                              Clock::Duration offset = Clock::Duration::zero());
  // Puts the files the upload journal holds into the registry, once per process; never in a
  // dry run.
  void RecoverWrittenFiles();

  void AddWrittenFile(std::string path);
  std::vector<std::string> GetAndClearWrittenFiles();
  // The file source of periodic ingestion: nothing (and the registry untouched) while
  // collection is switched off.
  std::vector<std::string> IngestableFiles();

  // Collection on or off; true at first.
  bool IngestEnabled() const { return ingest_enabled_.load(); }
  // Logs "Applied ingestion desired state" when the value changed.
  void SetIngestEnabled(bool enabled);
  // When set, RunOnce writes its files but uploads nothing.
  void SetDryRun(bool dry_run) { dry_run_.store(dry_run); }
  bool DryRun() const { return dry_run_.load(); }
  void SetUserAgent(std::string user_agent);

 private:
  // Journals the file (outside dry runs) and adds it to the registry.
  void RecordWrittenFile(std::string path);
  // The journal of the output folder of the moment the first file was recorded or recovered;
  // null when that folder cannot be used (nothing is read from or noted in it then). Preparing
  // the folder also removes the unfinished result files of writers that died.
  UploadJournal* Journal();
  void NoteUploaded(const std::string& path);
  // Notes the uploads that are over; keeps the files a stop cut off in the registry.
  ingest::UploadObserver UploadObserver();

  const config::ConfigPtr config_;
  const std::unique_ptr<catalog::Fetcher> fetcher_;
  const std::unique_ptr<ingest::Ingestor> ingestor_;
  const std::shared_ptr<const CatalogExecutor> executor_;
  const Clock& clock_;  // names result files by its wall time
  const LoggerSource logger_;

  std::atomic<bool> ingest_enabled_{true};
  std::atomic<bool> dry_run_{false};
  WrittenFiles written_files_;

  std::once_flag journal_once_;
  std::unique_ptr<UploadJournal> journal_;
  std::once_flag recover_once_;
};

}  // namespace kelvarin::daemon

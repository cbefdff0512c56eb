/*
 * Turns query catalogs into result files and hands those files to the ingestor. An executor
 * streams each batch into a file writer; the finished path is noted in the upload journal, then
 * added to the registry in memory. An ingestion takes the whole registry at once and reports back
 * on its files through an observer, which marks a finished one as done in the journal and puts a
 * pending one back into the registry. RunOnce walks this path in one call, while periodic
 * ingestion drains the same registry from a task of its own. Journal opening and recovery each
 * happen at most once per Collector.
 */
#include "daemon/collector.hpp"

#include <cstdint>
#include <utility>

#include "base/path.hpp"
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

// The writer is the executor's sink, so results go to disk while queries run. Its begun() then
// separates a catalog that produced no batch from one that did.
Status Collector::ExecuteCatalog(const Context& ctx, const std::string& command_id,
                                 const models::QueryCatalog& catalog) {
  const logging::LoggerPtr logger = logger_();
  fileio::ResultFileWriter file(config_->Snapshot().GetOutputDir(), *logger, clock_.WallNow());
  const Status ran = executor_->ExecuteCatalog(ctx, catalog, file);
  // The stop is looked at before `ran`, because an executor may return success although its later
  // queries were canceled.
  if (std::optional<Error> stopped = ctx.Err()) {
    // Every query after the stop would read "context canceled": nothing is written, and the
    // catalog runs again next time. The writer removes what it began.
    logger->Info()
        .Str("catalog", catalog.CatalogName)
        .Msg("catalog cut short by a stop; not written");
    return *stopped;
  }
  if (!ran.ok() && !file.begun()) return ran;  // the executor has logged it
  if (!file.begun()) return {};                // no query may run on this operating system
  // An executor error after the batch was begun takes the same way out as a failed Finish: logged
  // here, returned unchanged, and no path is recorded.
  Result<std::string> path = ran.ok() ? file.Finish(command_id) : Result<std::string>(ran.error());
  if (!path.ok()) {
    logger->Error().Err(path.error()).Msg("Failed to write query results to file");
    return path.error();
  }
  RecordWrittenFile(std::move(*path));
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
    Status ran = ExecuteCatalog(ctx, command_id, catalog);
    // A stop ends the loop even when this catalog was still written in full. Its status is ok
    // then, so the context's error is returned instead and the caller doesn't take the pass for a
    // complete one.
    if (ctx.Done()) return ran.ok() ? Status(*ctx.Err()) : ran;
    if (!ran.ok()) {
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
  // Checked ahead of recovery and fetching, so a switched-off run leaves the registry as it was
  // and doesn't use up the one recovery.
  if (!IngestEnabled()) {
    logger->Info().Msg("ingestion disabled; skipping run");
    return {};
  }
  RecoverWrittenFiles();
  logger->Info().Msg("Running one-time collection of all queries");
  // Returning here, on an unobtainable list or a stop, comes before the registry is emptied; files
  // already in it wait for a later ingestion.
  if (Status ran = ExecuteAllQueries(ctx, command_id); !ran.ok()) return ran;
  std::vector<std::string> paths = GetAndClearWrittenFiles();
  if (!dry_run) {
    // Failed uploads don't change the status of the run; the observer keeps what is still pending.
    ingestor_->PerformIngestion(ctx, paths, UploadObserver());
    return {};
  }
  // The count is read before the next call in the chain moves the list away.
  logger->Info()
      .Int("file_count", static_cast<std::int64_t>(paths.size()))
      .Strs("files", std::move(paths))
      .Msg("Dry-run mode: skipping ingestion, results written to files");
  return {};
}

void Collector::StartPeriodicIngestion(tasks::TaskGroup& tasks, Clock::Duration period,
                                       Clock::Duration offset) {
  // Recovery precedes the task, so the first period already offers the recovered files. The
  // callbacks hold `this`, so the Collector must outlive the tasks.
  RecoverWrittenFiles();
  ingestor_->StartPeriodicIngestion(
      tasks, period, [this] { return IngestableFiles(); }, UploadObserver(), offset);
}

void Collector::RecoverWrittenFiles() {
  UploadJournal* journal = Journal();
  // Leaving before call_once keeps the one recovery available should dry-run be switched off
  // later.
  if (DryRun() || journal == nullptr) return;
  // Concurrent callers wait here until the first has filled the registry. A failed read also
  // completes the call, so it isn't tried again.
  std::call_once(recover_once_, [this, journal] {
    Result<std::vector<std::string>> recovered = journal->Recover();
    const logging::LoggerPtr logger = logger_();
    if (!recovered.ok()) {
      logger->Warn()
          .Err(recovered.error())
          .Str("file", journal->path())
          .Msg("failed reading the upload journal; files an earlier run left unsent stay on disk");
      return;
    }
    if (recovered->empty()) return;
    logger->Info()
        .Int("file_count", static_cast<std::int64_t>(recovered->size()))
        .Strs("files", *recovered)
        .Msg("recovered result files an earlier run left unsent");
    // Added straight to the registry, since the journal already holds these paths.
    for (std::string& path : *recovered) AddWrittenFile(std::move(path));
  });
}

void Collector::RecordWrittenFile(std::string path) {
  UploadJournal* journal = DryRun() ? nullptr : Journal();
  // The journal comes first: once the path is in the registry another thread may upload it and
  // note it as done. A failed note only warns, and this process still uploads the file.
  if (journal != nullptr) {
    if (Status noted = journal->NoteRecorded(path); !noted.ok()) {
      logger_()
          ->Warn()
          .Err(noted.error())
          .Str("file", path)
          .Msg("failed noting the file in the upload journal");
    }
  }
  AddWrittenFile(std::move(path));
}

UploadJournal* Collector::Journal() {
  // The folder is read from the configuration on the first call only, and a null result stays null
  // for the life of the object.
  std::call_once(journal_once_, [this] {
    const std::string folder = config_->Snapshot().GetOutputDir();
    const logging::LoggerPtr logger = logger_();
    // A journal in a folder the agent could not make its own would be anyone's to write.
    if (Status usable = fileio::PrepareOutputDir(folder, *logger); !usable.ok()) {
      logger->Warn().Err(usable.error()).Str("dir", folder).Msg("no upload journal is kept");
      return;
    }
    fileio::RemoveAbandonedPartials(folder, *logger);
    journal_ = std::make_unique<UploadJournal>(folder);
  });
  return journal_.get();
}

ingest::UploadObserver Collector::UploadObserver() {
  return [this](const std::string& path, ingest::UploadOutcome outcome) {
    if (outcome == ingest::UploadOutcome::kPending) {
      AddWrittenFile(path);  // still noted in the journal; offered again
      return;
    }
    // Any outcome other than kPending counts as over.
    NoteUploaded(path);
  };
}

void Collector::NoteUploaded(const std::string& path) {
  UploadJournal* journal = Journal();
  if (journal == nullptr) return;
  if (Status noted = journal->NoteDone(path); !noted.ok()) {
    logger_()
        ->Warn()
        .Err(noted.error())
        .Str("file", path)
        .Msg("failed noting the upload in the upload journal");
  }
}

void Collector::AddWrittenFile(std::string path) { written_files_.Add(std::move(path)); }

std::vector<std::string> Collector::GetAndClearWrittenFiles() { return written_files_.TakeAll(); }

std::vector<std::string> Collector::IngestableFiles() {
  // Tested before taking, because taking empties the registry.
  if (!IngestEnabled()) return {};
  return GetAndClearWrittenFiles();
}

void Collector::SetIngestEnabled(bool enabled) {
  // Exchange compares and stores in one step, so of two threads setting the same new value one
  // logs. Setting true at the start returns the old true and logs nothing.
  if (ingest_enabled_.exchange(enabled) == enabled) return;
  logger_()->Info().Bool("ingest_enabled", enabled).Msg("Applied ingestion desired state");
}

void Collector::SetUserAgent(std::string user_agent) {
  ingestor_->SetUserAgent(std::move(user_agent));
}

}  // namespace kelvarin::daemon

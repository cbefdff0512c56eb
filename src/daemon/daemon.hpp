// The long-running collector. New wires the components (catalog fetcher, ingestor, catalog
// executor) from a snapshot of the configuration; Start runs the catalog scheduler on the
// calling thread and the background tasks beside it until the given context fires, and returns
// only after every task it started has ended. RunOnce runs all catalogs at once and uploads.
//
// Ownership: the daemon owns its components, its background tasks and the registry of result
// files written and not yet uploaded; it shares the configuration, logger, HTTP client and
// service manager it was given.
//
// Thread-safety: Start runs on one thread at a time (a second concurrent call is refused).
// RunOnce, ExecuteAllQueries, ExecuteCatalog, the registry, the flags, SetUserAgent and the
// accessors may be called from any thread, also while Start runs. AddBackgroundTask is meant
// for set-up before Start: a task added once Start has begun may miss that run. A Daemon is
// destroyed only after Start has returned.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "catalog/fetcher.hpp"
#include "config/config.hpp"
#include "daemon/boot_id.hpp"
#include "daemon/catalog_executor.hpp"
#include "daemon/finalizer.hpp"
#include "daemon/last_run_table.hpp"
#include "daemon/written_files.hpp"
#include "http/client.hpp"
#include "ingest/ingestor.hpp"
#include "logging/logger.hpp"
#include "models/records.hpp"
#include "osquery/command_runner.hpp"
#include "service/manager.hpp"

namespace kelvarin::daemon {

class TaskGroup;

// What New is built from; everything is shared with the caller.
struct Dependencies {
  config::ConfigPtr Config;
  logging::LoggerPtr Logger;
  std::shared_ptr<http::Client> HTTPClient;
  std::string Token;  // the device token
  std::shared_ptr<service::Manager> ServiceManager;
  std::string AgentVersion;  // the Version of the build record
};

// Collaborators that tests replace; an empty member means the real one.
struct Seams {
  std::shared_ptr<Clock> clock;                     // the system clock
  std::shared_ptr<const CatalogExecutor> executor;  // osquery at the manager's osquery path
  std::shared_ptr<const osquery::CommandRunner> osquery_runner;  // for that executor
  RandomSource random;                                           // platform::SecureRandomBytes
  FinalizerSpawner spawn_finalizer;                              // FinalizerUnavailable
};

// When Start starts a background task, in this order.
enum class TaskStage {
  kMaintenance,  // right after periodic ingestion: configuration reload, failed-file cleanup
  kReconcile,    // once, on Start's own thread and to its end: osquery reconciliation
  kDevice,       // only when the device id was resolved: command polling
  kLate,         // just before scheduling begins: update checks
};

struct BackgroundTask {
  std::string Name;
  TaskStage Stage = TaskStage::kMaintenance;
  // Runs until its context (a child of Start's) fires; a kReconcile body runs to its end.
  std::function<void(const Context&)> Run;
};

class Daemon {
  struct Key {};  // only New builds a Daemon

 public:
  // Never fails: a boot id that cannot be made is logged and left empty.
  static std::unique_ptr<Daemon> New(Dependencies dependencies, Seams seams = {});

  Daemon(Key, Dependencies dependencies, Seams seams, std::string boot_id);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Runs until ctx fires, then cancels every task it started, waits for them (so nothing
  // outlives the run) and returns success. A catalog-check or ingestion period that is zero,
  // negative or longer than kMaxLoopPeriod is replaced by its default, with a warning.
  Status Start(const Context& ctx);

  void SetUserAgent(std::string user_agent);
  // When set, RunOnce writes its files but uploads nothing.
  void SetDryRun(bool dry_run) { dry_run_.store(dry_run); }
  bool DryRun() const { return dry_run_.load(); }
  void AddBackgroundTask(BackgroundTask task);

  // Runs one catalog and records its result file; `command_id` (may be empty) goes into the
  // batch.
  Status ExecuteCatalog(const Context& ctx, const std::string& command_id,
                        const models::QueryCatalog& catalog);
  // Runs every catalog, whatever its schedule; failed catalogs are logged and skipped.
  Status ExecuteAllQueries(const Context& ctx, const std::string& command_id);
  // ExecuteAllQueries, then uploads every registered file (unless dry-run).
  Status RunOnce(const Context& ctx, const std::string& command_id);

  void AddWrittenFile(std::string path);
  std::vector<std::string> GetAndClearWrittenFiles();
  // The file source of periodic ingestion: nothing (and the registry untouched) while
  // collection is switched off.
  std::vector<std::string> ingestableFiles();

  // Collection on or off; true after New.
  bool ingestEnabled() const { return ingest_enabled_.load(); }
  // Logs "Applied ingestion desired state" when the value changed.
  void setIngestEnabled(bool enabled);
  // The remote-uninstall flag: markUninstalling sets it and tells whether this call did.
  bool markUninstalling();
  void clearUninstalling() { uninstalling_.store(false); }
  bool uninstalling() const { return uninstalling_.load(); }
  // Launches the uninstall finalizer through the seam.
  Status spawnFinalizer(const std::string& command_id, const std::string& device_id) const;

  const std::string& BootID() const { return boot_id_; }
  // Empty until Start has resolved it.
  std::string DeviceID() const;
  // The daemon's own logger (with device_uuid once Start has resolved the device).
  logging::LoggerPtr Logger() const;

 private:
  Clock::Duration catalogCheckPeriod(const config::Config& config) const;
  Clock::Duration ingestPeriod(const config::Config& config) const;
  void startBackgroundTasks(TaskGroup& tasks, TaskStage stage);
  void runReconcileTasks(const Context& ctx);
  bool resolveDevice(const Context& ctx);
  void runScheduler(const Context& ctx, Ticker& ticker);
  void schedulerTick(const Context& ctx, LastRunTable& table);
  void runIfDue(const Context& ctx, const models::QueryCatalog& catalog, LastRunTable& table);
  std::vector<BackgroundTask> tasksOf(TaskStage stage) const;

  const config::ConfigPtr config_;
  const std::shared_ptr<http::Client> client_;
  const std::string token_;
  const std::shared_ptr<service::Manager> manager_;
  const std::string agent_version_;
  const std::string boot_id_;
  const std::shared_ptr<Clock> clock_;  // declared before the ingestor, whose task sleeps on it
  const FinalizerSpawner spawn_finalizer_;

  mutable std::mutex identity_mutex_;  // guards logger_ and device_id_
  logging::LoggerPtr logger_;
  std::string device_id_;

  std::shared_ptr<const CatalogExecutor> executor_;
  std::unique_ptr<catalog::Fetcher> fetcher_;
  std::unique_ptr<ingest::Ingestor> ingestor_;

  std::atomic<bool> ingest_enabled_{true};
  std::atomic<bool> uninstalling_{false};
  std::atomic<bool> dry_run_{false};
  std::atomic<bool> running_{false};
  WrittenFiles written_files_;

  mutable std::mutex tasks_mutex_;  // guards tasks_
  std::vector<BackgroundTask> tasks_;
};

}  // namespace kelvarin::daemon

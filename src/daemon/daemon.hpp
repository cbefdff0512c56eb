// The long-running collector's lifecycle. New wires the collection unit (catalog fetcher,
// ingestor, catalog executor, result-file registry) from a snapshot of the configuration; Start
// brings up the background tasks in their stage order, runs the catalog scheduler on the
// calling thread until the given context fires, and returns only after every task it started
// has ended. The maintenance loops (configuration reload, failed-file cleanup) are its own
// background tasks; the command loop plugs in as a task of the device stage (CommandLoop).
//
// Ownership: the daemon owns the collection unit, the command poller, the dispatcher, the
// restart scheduler and its background tasks; it shares the configuration, logger, HTTP client
// and service manager it was given.
//
// Thread-safety: Start runs on one thread at a time (a second concurrent call is refused). The
// collection unit, the dispatcher and the accessors may be used from any thread, also while
// Start runs. AddBackgroundTask is meant for set-up before Start: a task added once Start has
// begun may miss that run. A Daemon is destroyed only after Start has returned.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/requester.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "command/poller.hpp"
#include "config/config.hpp"
#include "daemon/boot_id.hpp"
#include "daemon/catalog_executor.hpp"
#include "daemon/collector.hpp"
#include "daemon/command_loop.hpp"
#include "daemon/dispatch.hpp"
#include "daemon/finalizer.hpp"
#include "daemon/health_signal.hpp"
#include "daemon/restart.hpp"
#include "daemon/restart_record.hpp"
#include "daemon/schedule_store.hpp"
#include "daemon/self_updater.hpp"
#include "http/client.hpp"
#include "installer/pins.hpp"
#include "logging/logger.hpp"
#include "osquery/command_runner.hpp"
#include "selfupdate/update_record.hpp"
#include "service/layout.hpp"
#include "service/manager.hpp"
#include "tasks/task_group.hpp"

namespace kelvarin::daemon {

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
  ServiceRestarter restart_service;      // RestartService of the service manager
  std::shared_ptr<SelfUpdater> updater;  // none: agent-update answers "self-update not initialized"
  // Reconciliation of the managed osquery (also run through osquery_runner): the pins to fetch
  // from (null: the built-in ones) and the layout that places the managed osquery and its
  // download folder (none: the installation layout's).
  const installer::PinTable* osquery_pins = nullptr;
  std::optional<service::InstallLayout> layout;
  // The shift of the first catalog check, ingestion and command poll for a loop period (empty:
  // this device's Splay).
  std::function<Clock::Duration(Clock::Duration period)> splay;
  // How the daemon's requests to the backend are spaced after failures; its logger is the
  // daemon's.
  backend::PacingOptions pacing;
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
  void AddBackgroundTask(BackgroundTask task);

  Collector& Collection() { return *collector_; }
  Dispatcher& Commands() { return *dispatcher_; }
  const command::Poller& CommandPoller() const { return *poller_; }

  // Called after every successful configuration reload (set before Start).
  void SetOnConfigReload(std::function<void()> hook);

  // The loops, each until ctx fires; the first step comes one period after the start.
  void CommandLoop(const Context& ctx);
  void ConfigReloader(const Context& ctx);
  void CleanupFailedFiles(const Context& ctx);
  // One step of each.
  void PollCommands(const Context& ctx);
  void ReloadRemoteConfig(const Context& ctx);
  Status RemoveOldFailedFiles();

  // The collection operations by the names callers know them by.
  Status RunOnce(const Context& ctx, const std::string& command_id) {
    return collector_->RunOnce(ctx, command_id);
  }
  void SetUserAgent(std::string user_agent) { collector_->SetUserAgent(std::move(user_agent)); }
  void SetDryRun(bool dry_run) { collector_->SetDryRun(dry_run); }

  const std::string& BootID() const { return boot_id_; }
  // Empty until Start has resolved it.
  std::string DeviceID() const;
  // The daemon's own logger (with device_uuid once Start has resolved the device).
  logging::LoggerPtr Logger() const;

 private:
  Clock::Duration CatalogCheckPeriod(const config::Config& config) const;
  Clock::Duration IngestPeriod(const config::Config& config) const;
  void StartBackgroundTasks(tasks::TaskGroup& tasks, TaskStage stage);
  void RunReconcileTasks(const Context& ctx);
  bool ResolveDevice(const Context& ctx);
  std::vector<BackgroundTask> TasksOf(TaskStage stage) const;
  void AddMaintenanceTasks();
  Clock::Duration SplayOf(Clock::Duration period) const { return splay_(period); }
  PollingRecords Records() const;

  const config::ConfigPtr config_;
  const std::shared_ptr<http::Client> client_;
  const std::string token_;
  const std::string agent_version_;
  const std::string boot_id_;
  const std::shared_ptr<Clock> clock_;  // declared before the collector, whose tasks sleep on it

  mutable std::mutex identity_mutex_;  // guards logger_ and device_id_
  logging::LoggerPtr logger_;
  std::string device_id_;
  // One pacing for every call the daemon makes to the backend.
  const backend::Requester requester_;

  std::unique_ptr<Collector> collector_;
  std::unique_ptr<command::Poller> poller_;
  std::shared_ptr<RestartRecord> restart_record_;  // shared with the restart's failure sink
  std::shared_ptr<selfupdate::UpdateRecord> update_record_;  // shared with the dispatcher
  std::unique_ptr<HealthSignal> health_;
  std::shared_ptr<const ScheduleStore> schedule_;
  std::function<Clock::Duration(Clock::Duration)> splay_;
  std::unique_ptr<RestartScheduler> restart_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::atomic<bool> running_{false};

  mutable std::mutex hook_mutex_;  // guards on_config_reload_
  std::function<void()> on_config_reload_;

  mutable std::mutex tasks_mutex_;  // guards tasks_
  std::vector<BackgroundTask> tasks_;
};

}  // namespace kelvarin::daemon

// Start: the order in which the daemon brings up its tasks, and how it stops them.
#include <chrono>

#include "daemon/daemon.hpp"
#include "daemon/loop_period.hpp"
#include "daemon/scheduler.hpp"

namespace kelvarin::daemon {

namespace {

// Clears the running flag on every path out of Start.
class RunningGuard {
 public:
  explicit RunningGuard(std::atomic<bool>& running) : running_(running) {}
  ~RunningGuard() { running_.store(false); }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  std::atomic<bool>& running_;
};

}  // namespace

Clock::Duration Daemon::CatalogCheckPeriod(const config::Config& config) const {
  return LoopPeriod(
      {"CATALOG_CHECK_INTERVAL_MINUTE", config.CatalogCheckIntervalMinute, std::chrono::minutes(1)},
      *Logger());
}

Clock::Duration Daemon::IngestPeriod(const config::Config& config) const {
  return LoopPeriod(
      {"INGEST_INTERVAL_MINUTE", config.IngestIntervalMinute, std::chrono::minutes(1)}, *Logger());
}

Status Daemon::Start(const Context& ctx) {
  if (running_.exchange(true)) return Error("daemon already started");
  const RunningGuard running(running_);
  const config::Config settings = config_->Snapshot();

  const Clock::Duration catalog_period = CatalogCheckPeriod(settings);
  Ticker catalog_ticker(*clock_, catalog_period, SplayOf(catalog_period));
  // With no list cached yet, a list in hand is the backend's answer.
  if (auto catalogs = collector_->GetQueryCatalogs(); catalogs.ok()) {
    health_->BackendReached();
  } else {
    Logger()
        ->Warn()
        .Err(catalogs.error())
        .Msg("failed to fetch query catalogs at startup; daemon will retry on the catalog ticker");
  }

  // Every task below stops with this group's context; leaving Start cancels and joins them.
  tasks::TaskGroup tasks(ctx, Logger());
  const Clock::Duration ingest_period = IngestPeriod(settings);
  collector_->StartPeriodicIngestion(tasks, ingest_period, SplayOf(ingest_period));
  StartBackgroundTasks(tasks, TaskStage::kMaintenance);
  RunReconcileTasks(tasks.context());
  const bool device_resolved = ResolveDevice(tasks.context());
  if (device_resolved) StartBackgroundTasks(tasks, TaskStage::kDevice);
  StartBackgroundTasks(tasks, TaskStage::kLate);
  // A daemon without command polling is not whole: a restart verifying an update rolls it back.
  if (device_resolved) health_->StagesStarted();

  Logger()->Info().Msg("Starting kelvarin collector daemon");
  Logger()->Info().Msg("Daemon initialization complete");
  Scheduler scheduler(
      *collector_, *clock_, [this] { return Logger(); }, platform::ReturnFreeMemory, schedule_);
  scheduler.Run(ctx, catalog_ticker);

  Logger()->Info().Msg("Daemon shutting down");
  tasks.Stop();
  restart_->Stop();
  return {};
}

void Daemon::StartBackgroundTasks(tasks::TaskGroup& tasks, TaskStage stage) {
  for (BackgroundTask& task : TasksOf(stage)) {
    tasks.Spawn(std::move(task.Name), std::move(task.Run));
  }
}

void Daemon::RunReconcileTasks(const Context& ctx) {
  for (const BackgroundTask& task : TasksOf(TaskStage::kReconcile)) task.Run(ctx);
}

bool Daemon::ResolveDevice(const Context& ctx) {
  auto identifier = collector_->Executor().GetSystemInfo(ctx);
  if (!identifier.ok()) {
    Logger()
        ->Warn()
        .Err(identifier.error())
        .Msg("failed to resolve agent uuid; command polling disabled until restart");
    return false;
  }
  std::string device_id = identifier->has_value() ? (*identifier)->DeviceID : "";
  client_->SetCommonHeader("X-Device-Id", device_id);
  poller_->SetDeviceID(device_id);
  std::lock_guard lock(identity_mutex_);
  // Only the daemon's own records gain the field; the components keep their loggers.
  logger_ = logger_->With(logging::FieldList().Str("device_uuid", device_id));
  device_id_ = std::move(device_id);
  return true;
}

}  // namespace kelvarin::daemon

// The daemon's loops beside the scheduler: command polling, configuration reload and the
// cleanup of failed files. Each reads its period once, when it starts.
#include <chrono>

#include "backend/remote_config.hpp"
#include "daemon/command_loop.hpp"
#include "daemon/daemon.hpp"
#include "daemon/failed_files.hpp"
#include "daemon/loop_period.hpp"
#include "tasks/run_every.hpp"

namespace kelvarin::daemon {

// Both tasks capture this, so the daemon has to outlive them; Start ensures it by joining its task
// group before it returns.
void Daemon::AddMaintenanceTasks() {
  AddBackgroundTask({"config reloader", TaskStage::kMaintenance,
                     [this](const Context& ctx) { ConfigReloader(ctx); }});
  AddBackgroundTask({"failed-file cleanup", TaskStage::kMaintenance,
                     [this](const Context& ctx) { CleanupFailedFiles(ctx); }});
}

// The lock lets a hook be replaced while a reload runs on another thread; that reload calls
// whichever hook it has already copied.
void Daemon::SetOnConfigReload(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex_);
  on_config_reload_ = std::move(hook);
}

void Daemon::CommandLoop(const Context& ctx) {
  // The period comes from the snapshot taken here, so a later configuration reload does not change
  // the pace of a loop already running.
  const Clock::Duration period =
      LoopPeriod({"COMMAND_POLL_INTERVAL_SECONDS", config_->Snapshot().CommandPollIntervalSeconds,
                  std::chrono::seconds(1)},
                 *Logger());
  // The logger is passed as a function because ResolveDevice replaces logger_ during Start; a
  // pointer taken once would keep logging without device_uuid.
  CommandPolling(
      *poller_, *dispatcher_, *collector_, *clock_, [this] { return Logger(); }, Records())
      .Run(ctx, period, SplayOf(period));
}

void Daemon::PollCommands(const Context& ctx) {
  CommandPolling(
      *poller_, *dispatcher_, *collector_, *clock_, [this] { return Logger(); }, Records())
      .Poll(ctx);
}

// These pointers carry no ownership: the daemon's members keep the records alive, so the result
// must not outlive the daemon.
PollingRecords Daemon::Records() const {
  return {restart_record_.get(), update_record_.get(), health_.get()};
}

void Daemon::ConfigReloader(const Context& ctx) {
  const std::int64_t minutes = config_->Snapshot().ConfigReloadIntervalMinute;
  const Clock::Duration period =
      LoopPeriod({"CONFIG_RELOAD_INTERVAL_MINUTE", minutes, std::chrono::minutes(1)}, *Logger());
  // The log shows the period LoopPeriod settled on, which can differ from the configured number.
  Logger()
      ->Info()
      .Int("interval_minute", std::chrono::duration_cast<std::chrono::minutes>(period).count())
      .Msg("Starting config reloader");
  tasks::RunEvery(ctx, *clock_, period, [this, &ctx] { ReloadRemoteConfig(ctx); });
  Logger()->Info().Msg("Config reloader shutting down");
}

// A failed fetch ends this step without calling the hook; the loop simply tries again one period
// later.
void Daemon::ReloadRemoteConfig(const Context& ctx) {
  // Held for the whole step, because the fetch gets only a raw pointer and logger_ may be swapped
  // meanwhile.
  const logging::LoggerPtr logger = Logger();
  if (Status fetched = backend::FetchRemoteConfig(ctx, *config_, requester_, token_, logger.get());
      !fetched.ok()) {
    logger->Error().Err(fetched.error()).Msg("Failed to fetch remote config");
    return;
  }
  logger->Info().Msg("Successfully updated config from remote");
  std::function<void()> hook;
  {
    // The hook is copied under the lock and called after it is released, so a hook that itself
    // calls SetOnConfigReload does not deadlock on the mutex.
    std::lock_guard lock(hook_mutex_);
    hook = on_config_reload_;
  }
  if (hook) hook();
}

void Daemon::CleanupFailedFiles(const Context& ctx) {
  const Clock::Duration period =
      LoopPeriod({"FAILED_FILE_CLEANUP_HOURS", config_->Snapshot().FailedFileCleanupHours,
                  std::chrono::hours(1)},
                 *Logger());
  Logger()
      ->Info()
      .Int("cleanup_interval_hours", std::chrono::duration_cast<std::chrono::hours>(period).count())
      .Msg("Starting cleanup job");
  tasks::RunEvery(ctx, *clock_, period, [this] {
    // A sweep that fails is logged and the loop carries on.
    if (Status cleaned = RemoveOldFailedFiles(); !cleaned.ok())
      Logger()->Error().Err(cleaned.error()).Msg("Failed to cleanup old failed files");
  });
  Logger()->Info().Msg("Cleanup job shutting down");
}

Status Daemon::RemoveOldFailedFiles() {
  // One snapshot supplies directory, pattern and age, so a reload in the middle cannot mix old and
  // new settings.
  const config::Config settings = config_->Snapshot();
  // The age limit follows the configuration of the moment; only the sweep's period is bounded
  // like a loop's.
  const Clock::Duration max_age = FailedFileMaxAge(settings.FailedFileCleanupHours, *Logger());
  return daemon::RemoveOldFailedFiles(
      {settings.GetOutputDir(), settings.BatchFileGlob, max_age, clock_->WallNow()}, *Logger());
}

}  // namespace kelvarin::daemon

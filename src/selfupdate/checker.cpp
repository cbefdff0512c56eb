/*
 * Drives an Updater, either on a schedule that blocks its thread until the context fires or once
 * on demand. A scheduled pass checks, hands that same result to ApplyUpdate, and restarts the
 * service only if an update was performed. Failures inside a pass are logged and not returned, so
 * a failed pass cannot end the loop.
 */
#include "selfupdate/checker.hpp"

namespace kelvarin::selfupdate {

Checker::Checker(std::shared_ptr<Updater> updater, logging::LoggerPtr logger,
                 std::shared_ptr<kelvarin::Clock> clock, Clock::Duration interval)
    : updater_(std::move(updater)),
      logger_(std::move(logger)),
      clock_(std::move(clock)),
      interval_(interval) {}

void Checker::StartPeriodicCheck(const Context& ctx) {
  if (!updater_->Config().Enabled) {
    logger_->Info()
        .Str("collector_version", updater_->CurrentVersion())
        .Msg("Auto-update is disabled");
    return;
  }
  if (updater_->IsDevelopmentBuild()) {
    logger_->Info().Msg("Auto-update disabled for development builds");
    return;
  }
  // Counted from the start, as the first check is: 5 minutes, one interval, two intervals...
  Ticker ticker(*clock_, interval_);
  // The logged interval is cut down to whole hours: 90 minutes shows as 1.
  logger_->Info()
      .Int("interval_hours", std::chrono::duration_cast<std::chrono::hours>(interval_).count())
      .Str("current_version", updater_->CurrentVersion())
      .Msg("Starting auto-update checker");
  // False means ctx fired during the wait, and then not even the first check runs. The ticker
  // already exists, so this sleep does not push it back: with a 24-hour interval the second check
  // falls at 24:00, not 24:05.
  if (clock_->SleepFor(ctx, kFirstCheckDelay)) {
    CheckAndUpdate(ctx);
    while (ticker.Wait(ctx)) CheckAndUpdate(ctx);
  }
  logger_->Info().Msg("Auto-update checker shutting down");
}

UpdateOutcome Checker::CheckNow(const Context& ctx) const { return updater_->CheckForUpdate(ctx); }

UpdateOutcome Checker::UpdateNow(const Context& ctx, bool restart) {
  // Without its own restart, the caller's restart follows: the update is kept to be verified.
  return restart ? updater_->PerformUpdateWithRestart(ctx)
                 : updater_->PerformUpdate(ctx, AfterUpdate::kRestartFollows);
}

void Checker::CheckAndUpdate(const Context& ctx) {
  logger_->Debug().Msg("Checking for updates");
  UpdateOutcome checked = updater_->CheckForUpdate(ctx);
  if (!checked.status.ok()) {
    logger_->Error().Err(checked.status.error()).Msg("Failed to check for updates");
    return;
  }
  if (!checked.result.UpdateAvailable) {
    logger_->Debug()
        .Str("current", checked.result.CurrentVersion)
        .Str("latest", checked.result.LatestVersion)
        .Msg("No update available");
    return;
  }
  logger_->Info()
      .Str("current", checked.result.CurrentVersion)
      .Str("latest", checked.result.LatestVersion)
      .Msg("Update available, initiating update");
  // `checked.result` is moved away here, so its versions are logged above and the lines below read
  // `applied`.
  const UpdateOutcome applied =
      updater_->ApplyUpdate(ctx, std::move(checked.result), AfterUpdate::kRestartFollows);
  if (!applied.status.ok()) {
    logger_->Error().Err(applied.status.error()).Msg("Failed to perform update");
    return;
  }
  // An ok status can come without an update, and then there is nothing to restart for.
  if (!applied.result.UpdatePerformed) return;
  logger_->Info().Str("version", applied.result.LatestVersion).Msg("Update completed successfully");
  // A failed restart is only logged, and the schedule goes on.
  if (Status restarted = updater_->RestartService(); !restarted.ok())
    logger_->Error().Err(restarted.error()).Msg("Failed to restart service after update");
}

}  // namespace kelvarin::selfupdate

/*
 * Builds the Updater from the State and drives it in two ways. The update command checks, prints
 * progress and applies at once; the daemon gets the same kind of Updater inside a Checker that
 * works at an interval, with its results translated to the daemon's own type. The two differ in
 * whether updating is enabled by configuration and in how a restart is started.
 */
#include "app/self_update.hpp"

#include "app/daemon_command.hpp"
#include "daemon/loop_period.hpp"
#include "footprint/footprint.hpp"
#include "selfupdate/release_source.hpp"

namespace kelvarin::app {

namespace {

// The restart hint needs both conditions: without --no-restart the restart belongs to the update
// itself.
void PrintOutcome(std::ostream& out, const selfupdate::UpdateResult& result, bool no_restart,
                  const std::string& service) {
  if (!result.UpdatePerformed) {
    out << "No update was performed.\n";
    return;
  }
  out << "Successfully updated to version " << result.LatestVersion << "\n";
  if (result.RestartRequired && no_restart) {
    out << "Restart required to apply the update.\n"
        << "Run: sudo systemctl restart " << service << " (or equivalent for your platform)\n";
  }
}

}  // namespace

std::shared_ptr<selfupdate::Updater> NewUpdater(State& state, bool enabled,
                                                std::function<Status(const std::string&)> restart) {
  const config::Config config = state.Config->Snapshot();
  config::SelfUpdateConfig settings = config.GetSelfUpdateConfig();
  // The caller's choice replaces the configured one: the command passes true, so a manual update
  // works even where the daemon's self-update is switched off.
  settings.Enabled = enabled;
  selfupdate::UpdaterSeams seams;
  seams.footprint = state.Footprint();
  // Read once, so the presence flag and the clients built below agree on whether there is a token.
  const std::string access_token = selfupdate::AccessTokenFromEnvironment();
  seams.access_token_present = !access_token.empty();
  seams.clients = selfupdate::BuildReleaseSource(state.HTTPClient, seams.footprint, access_token);
  seams.clock = state.Clock;
  seams.restart = std::move(restart);
  return std::make_shared<selfupdate::Updater>(settings, state.Info.Version, state.Logger,
                                               state.sm(), std::move(seams));
}

Status UpdateCommand(const Context& ctx, State& state, const Invocation& invocation) {
  const std::shared_ptr<selfupdate::Updater> updater =
      NewUpdater(state, /*enabled=*/true, /*restart=*/{});
  return RunUpdate(ctx, state, *updater, invocation);
}

Status RunUpdate(const Context& ctx, State& state, selfupdate::Updater& updater,
                 const Invocation& invocation) {
  const bool check_only = invocation.Switch("check");
  const bool force = invocation.Switch("force");
  const bool no_restart = invocation.Switch("no-restart");
  std::ostream& out = *state.Out;
  // Flushed because the check waits on the network and the text should be visible meanwhile.
  out << "Current version: " << updater.CurrentVersion() << "\n"
      << "Checking for updates...\n"
      << std::flush;
  const selfupdate::UpdateOutcome checked = updater.CheckForUpdate(ctx);
  if (!checked.status.ok()) return Wrap("failed to check for updates", checked.status.error());
  if (!checked.result.LatestVersion.empty())
    out << "Latest version:  " << checked.result.LatestVersion << "\n";
  // With --force and no newer release, neither message is printed and the run goes on to install.
  if (checked.result.UpdateAvailable) {
    out << "Update available!\n";
  } else if (!force) {
    out << "You are running the latest version.\n";
    return {};
  }
  // Takes precedence over --force: given both on the latest version, the command ends here without
  // installing and without the hint.
  if (check_only) {
    if (checked.result.UpdateAvailable)
      out << "\nTo apply the update, run: " << state.InvokedName() << " update\n";
    return {};
  }
  out << "\nDownloading and installing update...\n" << std::flush;
  // Both look for the newest release again before applying.
  const selfupdate::UpdateOutcome applied =
      no_restart ? updater.PerformUpdate(ctx) : updater.PerformUpdateWithRestart(ctx);
  if (!applied.status.ok()) return Wrap("failed to perform update", applied.status.error());
  PrintOutcome(out, applied.result, no_restart, state.sm()->GetServiceName());
  return {};
}

// Failures pass through unwrapped; of the result, the daemon gets only whether an update was made
// and its version.
Result<daemon::UpdateResult> DaemonSelfUpdater::UpdateNow(const Context& ctx, bool restart) {
  const selfupdate::UpdateOutcome outcome = checker_->UpdateNow(ctx, restart);
  if (!outcome.status.ok()) return outcome.status.error();
  return daemon::UpdateResult{outcome.result.UpdatePerformed, outcome.result.LatestVersion};
}

std::shared_ptr<daemon::SelfUpdater> NewDaemonSelfUpdater(State& state) {
  // The restart callback keeps its own manager and footprint handles instead of a reference to the
  // State, since it is called long after this function returns.
  std::shared_ptr<selfupdate::Updater> updater =
      NewUpdater(state, state.Config->Snapshot().SelfUpdateEnabled,
                 [manager = state.sm(), footprint = state.Footprint()](const std::string& service) {
                   return StartRestartHelper(*manager, service, footprint);
                 });
  // Has to be worked out before the updater is moved into the Checker below, as the pointer is
  // empty after that.
  const Clock::Duration interval =
      daemon::LoopPeriod({"SELF_UPDATE_CHECK_INTERVAL_HOURS", updater->Config().CheckIntervalHours,
                          std::chrono::hours(1)},
                         *state.Logger);
  return std::make_shared<DaemonSelfUpdater>(std::make_shared<selfupdate::Checker>(
      std::move(updater), state.Logger, state.Clock, interval));
}

}  // namespace kelvarin::app

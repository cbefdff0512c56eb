/*
 * Finds a newer release, puts it in place of the installed executable and restarts the service
 * onto it. A check yields a result holding the release and the client that found it; ApplyUpdate
 * needs both, and runs backup, replacement, validation and then either cleanup or a record for
 * later proof. The backup is what the failure paths rename back over the target.
 * PerformUpdateWithRestart joins the two halves: the record written while applying is what
 * PlatformRestart later looks for to choose a verified restart over a plain one, so applying has
 * to finish before the restart.
 */
#include "selfupdate/updater.hpp"

#include <filesystem>

#include "base/path.hpp"
#include "base/semver.hpp"
#include "fileio/exec_with_backoff.hpp"
#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "selfupdate/update_verification.hpp"

namespace kelvarin::selfupdate {

namespace {

// Where the executable lived in the agent's first Linux layout; kept in place when it runs there.
constexpr std::string_view kLegacyLinuxBinary =
    "/var/lib/kelvarin-collector/bin/kelvarin-collector";
// Used only for a restart with no update to prove: the first running check comes after the 2 s
// settle, and kRestartLimit bounds the repeated checks that follow.
constexpr auto kRestartSettle = std::chrono::seconds(2);
constexpr auto kRestartLimit = std::chrono::seconds(30);

// Puts the same error in the result's text and in the status, so a caller that keeps only the
// result still sees why the step failed. Flags already set, such as UpdatePerformed, are left
// alone.
UpdateOutcome Failed(UpdateResult result, const Error& error) {
  result.Error = error.Message();
  return {std::move(result), error};
}

// canonical() needs the path to exist, so a missing file comes back as an error here. The
// error_code overload reports that without throwing.
Result<std::string> ResolveLinks(const std::string& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(PathFromUtf8(path), error);
  if (error) return Error(error.message());
  return PathToUtf8(resolved);
}

}  // namespace

// record_ is built from seams_.footprint, not from the parameter, which has been moved from by
// then. This relies on seams_ being declared before record_ in the class, since members are
// initialised in declaration order.
Updater::Updater(config::SelfUpdateConfig config, std::string current_version,
                 logging::LoggerPtr logger, std::shared_ptr<service::Manager> manager,
                 UpdaterSeams seams)
    : config_(std::move(config)),
      current_version_(std::move(current_version)),
      logger_(std::move(logger)),
      manager_(std::move(manager)),
      seams_(std::move(seams)),
      record_(seams_.footprint) {}

bool Updater::IsDevelopmentBuild() const {
  return current_version_.empty() || current_version_ == "dev";
}

Status Updater::ValidateRepoConfig() const {
  // The keys accept only their defaults: no setting may point the agent at another source.
  if (config_.GitHubOwner != kAllowedOwner)
    return Error("self-update GitHubOwner override rejected: " + config_.GitHubOwner);
  if (config_.GitHubRepo != kAllowedRepository)
    return Error("self-update GitHubRepo override rejected: " + config_.GitHubRepo);
  return {};
}

// Problems with the source, such as a rejected setting or a failed query, end in an error status.
// A development build, no release or an unparsable version ends in an OK status with
// UpdateAvailable false, so callers must look at both.
UpdateOutcome Updater::CheckForUpdate(const Context& ctx) const {
  UpdateResult result;
  result.CurrentVersion = current_version_;
  if (Status valid = ValidateRepoConfig(); !valid.ok()) return {std::move(result), valid};
  logger_->Debug().Bool("token_present", seams_.access_token_present).Msg("running checks...");
  if (IsDevelopmentBuild()) {
    logger_->Debug().Msg("Skipping update check for development version");
    return {std::move(result), {}};
  }
  // Reached only after the settings and the development build are ruled out, so in those cases no
  // client is made.
  Result<std::shared_ptr<const ReleaseClient>> client = seams_.clients();
  if (!client.ok()) return {std::move(result), client.error()};
  Result<std::optional<Release>> found = (*client)->DetectLatest(
      ctx, ReleaseQuery{config_.GitHubOwner, config_.GitHubRepo, config_.AllowPrerelease});
  if (!found.ok())
    return {std::move(result), Wrap("failed to detect latest version", found.error())};
  if (!found->has_value()) {
    logger_->Debug().Msg("No release found for current platform");
    return {std::move(result), {}};
  }
  const Release& release = **found;
  // Filled in before the versions are compared, so a result with no update still names the
  // release. ApplyUpdate tests only for `release` and `client`; it is PerformUpdate that stops
  // when UpdateAvailable is false.
  result.LatestVersion = release.version;
  result.ReleaseNotes = release.notes;
  result.ReleaseURL = release.page_url;
  result.release = release;
  // The client that found the release is kept with it, because the same client later installs it.
  result.client = *client;

  const std::optional<semver::Version> current = semver::Parse(current_version_);
  if (!current) {
    logger_->Warn()
        .Str("error", "invalid semantic version")
        .Str("version", current_version_)
        .Msg("Failed to parse current version");
    return {std::move(result), {}};
  }
  const std::optional<semver::Version> latest = semver::Parse(result.LatestVersion);
  if (!latest) {
    logger_->Warn()
        .Str("error", "invalid semantic version")
        .Str("version", result.LatestVersion)
        .Msg("Failed to parse latest version");
    return {std::move(result), {}};
  }
  // A release not marked as a prerelease may still carry a prerelease tag.
  if (!latest->prerelease.empty() && !config_.AllowPrerelease) {
    logger_->Debug().Str("latest", result.LatestVersion).Msg("Skipping prerelease version");
    return {std::move(result), {}};
  }
  // Strictly newer only: 1.1.0 against 1.1.0, or 1.2.0 against 1.1.0, offers nothing, so this path
  // never downgrades.
  if (semver::Less(*current, *latest)) {
    result.UpdateAvailable = true;
    logger_->Info()
        .Str("current", current_version_)
        .Str("latest", result.LatestVersion)
        .Msg("Update available");
  } else {
    logger_->Debug()
        .Str("current", current_version_)
        .Str("latest", result.LatestVersion)
        .Msg("Already running latest version");
  }
  return {std::move(result), {}};
}

UpdateOutcome Updater::PerformUpdate(const Context& ctx, AfterUpdate after) {
  if (Status valid = ValidateRepoConfig(); !valid.ok()) {
    UpdateResult result;
    result.CurrentVersion = current_version_;
    return {std::move(result), valid};
  }
  UpdateOutcome checked = CheckForUpdate(ctx);
  // An error and "nothing newer" both return the check's outcome as it is, before any file is
  // touched.
  if (!checked.status.ok() || !checked.result.UpdateAvailable) return checked;
  return ApplyUpdate(ctx, std::move(checked.result), after);
}

// Passing kRestartFollows lets ApplyUpdate keep the old executable for the restart below to fall
// back on.
UpdateOutcome Updater::PerformUpdateWithRestart(const Context& ctx) {
  UpdateOutcome outcome = PerformUpdate(ctx, AfterUpdate::kRestartFollows);
  if (!outcome.status.ok() || !outcome.result.UpdatePerformed) return outcome;
  if (Status restarted = RestartService(); !restarted.ok()) {
    logger_->Error().Err(restarted.error()).Msg("Failed to restart service after update");
    // UpdatePerformed stays true in this result: the replacement went through and only the restart
    // step failed, so the status has to be read as well.
    return Failed(std::move(outcome.result),
                  Wrap("update successful but restart failed", restarted.error()));
  }
  return outcome;
}

UpdateOutcome Updater::ApplyUpdate(const Context& ctx, UpdateResult result, AfterUpdate after) {
  // Held until the return, since every run uses the same ".bak" path and a second one could
  // overwrite or remove the backup the first still needs.
  const std::lock_guard lock(apply_mutex_);
  if (!result.release || !result.client)
    return Failed(std::move(result), Error("no cached release; call CheckForUpdate first"));
  logger_->Info()
      .Str("from", result.CurrentVersion)
      .Str("to", result.LatestVersion)
      .Msg("Starting update process");
  Result<std::string> target = ResolveExecPath();
  if (!target.ok()) return Failed(std::move(result), target.error());
  logger_->Info()
      .Str("binary_path", *target)
      .Str("version", result.release->version)
      .Msg("Downloading and installing update");
  const std::string backup = *target + ".bak";
  // Nothing has been replaced yet, so a failed backup returns without a restore.
  if (Status saved = BackupBinary(*target, backup); !saved.ok())
    return Failed(std::move(result), Wrap("failed to backup current binary", saved.error()));
  if (Status updated = result.client->UpdateTo(ctx, *result.release, *target); !updated.ok()) {
    // UpdateTo may fail after it has already written to the target, so the backup goes back
    // whatever state the target is in.
    RestoreBackup(backup, *target);
    return Failed(std::move(result), Wrap("failed to update binary", updated.error()));
  }
  if (Status valid = ValidateNewBinary(*target); !valid.ok()) {
    logger_->Error().Err(valid.error()).Msg("New binary failed validation, rolling back");
    RestoreBackup(backup, *target);
    return Failed(std::move(result), Wrap("new binary failed validation", valid.error()));
  }
  // Both conditions are needed: RestartService does nothing for a stopped service, so a backup
  // kept then would have no restart to prove the update and remove it.
  if (after == AfterUpdate::kRestartFollows && ServiceRunning()) {
    KeepForVerification(result, *target, backup);
  } else {
    CleanupBackup(backup);
  }
  result.UpdatePerformed = true;
  result.RestartRequired = true;
  logger_->Info()
      .Str("new_version", result.LatestVersion)
      .Msg("Update completed successfully, restart required");
  return {std::move(result), {}};
}

Status Updater::ValidateNewBinary(const std::string& path) const {
  Result<platform::EntryInfo> info = seams_.footprint->Files().Inspect(path);
  if (!info.ok()) return Wrap("binary not found", info.error());
  // A size check only; the file is not run. The limit is 1,048,576 bytes: a file of exactly that
  // size passes and one of 1,048,575 is rejected.
  if (info->size < kMinimumBinarySize) return Error("binary too small, likely corrupted");
  return {};
}

Result<std::string> Updater::ResolveExecPath() const {
  Result<std::string> running =
      seams_.executable_path ? seams_.executable_path() : platform::ExecutablePath();
  if (!running.ok()) return Wrap("failed to get executable path", running.error());
  Result<std::string> resolved = ResolveLinks(*running);
  if (!resolved.ok()) return Wrap("failed to resolve executable path", resolved.error());
  if (*resolved == kLegacyLinuxBinary) return resolved;
  // The installed copy is the one to replace, whichever copy runs the update.
  const std::string installed = manager_->GetSystemBinaryPath();
  // The manager's path counts only if a file is really there; otherwise the running executable,
  // with its links resolved, is the target.
  if (!installed.empty() && seams_.footprint->Files().Inspect(installed).ok()) return installed;
  return resolved;
}

// A copy, not a rename, so the installed executable stays in place while the new one is fetched.
Status Updater::BackupBinary(const std::string& source, const std::string& backup) const {
  return seams_.footprint->CopyFileAtomic(source, backup, "Backing up the current binary...");
}

// The rename uses up the backup, so success leaves no ".bak" behind. A failure is only logged,
// because the callers already return the error that led here.
void Updater::RestoreBackup(const std::string& backup, const std::string& target) const {
  if (Status restored = seams_.footprint->Files().Rename(backup, target); !restored.ok()) {
    logger_->Error()
        .Err(restored.error())
        .Str("backup", backup)
        .Str("target", target)
        .Msg("CRITICAL: failed to restore backup binary \u2014 manual intervention required");
    return;
  }
  logger_->Info().Msg("Successfully restored previous binary from backup");
}

void Updater::CleanupBackup(const std::string& backup) const {
  const Status removed = seams_.footprint->RemoveFile(backup);
  // A backup that is already gone is the wanted state and is not reported; other failures only
  // warn, as the update itself has succeeded.
  if (!removed.ok() && !Is(removed.error(), platform::kErrNotFound)) {
    logger_->Warn().Err(removed.error()).Str("path", backup).Msg("Failed to remove backup file");
  }
}

bool Updater::ServiceRunning() const {
  const std::string name = manager_->GetServiceName();
  return manager_->ServiceExists(name) && manager_->IsServiceRunning(name);
}

void Updater::KeepForVerification(const UpdateResult& result, const std::string& target,
                                  const std::string& backup) {
  const PendingUpdate update{result.CurrentVersion, result.LatestVersion, target, backup, "", ""};
  // Without a record the restart could neither prove this update nor roll it back, so the backup
  // is dropped. The update still counts as performed.
  if (Status kept = record_.Write(update); !kept.ok()) {
    logger_->Warn().Err(kept.error()).Msg("update cannot be verified; the previous version goes");
    CleanupBackup(backup);
    return;
  }
  logger_->Info()
      .Str("previous", backup)
      .Msg("Previous binary kept until the update proves healthy");
}

// OK can mean that nothing was restarted: a missing or stopped service is not an error here.
Status Updater::RestartService() {
  const std::string name = manager_->GetServiceName();
  if (!manager_->ServiceExists(name)) {
    logger_->Info().Msg("Not running as a service, signaling for restart");
    return {};
  }
  if (!manager_->IsServiceRunning(name)) {
    logger_->Info().Msg("Service is not running, no restart needed");
    return {};
  }
  logger_->Info().Str("service", name).Msg("Restarting service");
  return seams_.restart ? seams_.restart(name) : PlatformRestart(name);
}

Status Updater::PlatformRestart(const std::string& service) {
  const std::shared_ptr<kelvarin::Clock> clock =
      seams_.clock ? seams_.clock : std::make_shared<SystemClock>();
  // The record decides, not whether an update was applied just before, so a plain RestartService
  // call also proves a pending update. The background context means no caller can cut the health
  // wait short, and the empty starter selects the platform's.
  if (const std::optional<PendingUpdate> update = record_.Pending()) {
    return RestartAndVerify(Context::Background(),
                            {*manager_, seams_.footprint, *clock, *logger_, {}}, *update);
  }
  if (Status restarted = manager_->RestartService(service); !restarted.ok())
    return Wrap("failed to restart service", restarted.error());
  clock->SleepFor(Context::Background(), kRestartSettle);
  // The manager accepting the restart does not show that the service came up, so its state is
  // polled until it runs or the limit is reached.
  const Status running = fileio::ExecWithBackoff(
      [&]() -> Status {
        if (manager_->IsServiceRunning(service)) return {};
        return Error("service not yet running");
      },
      kRestartLimit, "service to restart", *logger_, *clock);
  if (!running.ok()) return Wrap("service failed to start after restart", running.error());
  return {};
}

}  // namespace kelvarin::selfupdate

// Keeps the agent's own executable current: asks the release source for the newest release with
// a build for this platform, compares its version with the running one and, on request, replaces
// the installed executable (a backup is kept while the replacement runs and put back on any
// failure) and restarts the service. Only the agent's own repository is accepted as a source.
// When a restart of the running service follows, the replaced executable is kept and the update
// recorded (update_record.hpp) until the restarted service proves healthy
// (update_verification.hpp). Checks may run concurrently; applying is serialised per Updater.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "footprint/footprint.hpp"
#include "logging/logger.hpp"
#include "selfupdate/release_client.hpp"
#include "selfupdate/update_record.hpp"
#include "service/manager.hpp"

namespace kelvarin::selfupdate {

inline constexpr std::string_view kAllowedOwner = "kelvarin";
inline constexpr std::string_view kAllowedRepository = "collector";
// Smaller than any build of the agent: a shorter file is a broken download.
inline constexpr std::uint64_t kMinimumBinarySize = 1024 * 1024;

struct UpdateResult {
  std::string CurrentVersion;
  std::string LatestVersion;  // empty when no release was found
  bool UpdateAvailable = false;
  bool UpdatePerformed = false;
  bool RestartRequired = false;
  std::string ReleaseNotes;
  std::string ReleaseURL;
  std::string Error;  // the apply or restart step's error, also returned

  // What the check found: only a result holding both can be applied.
  std::optional<Release> release;
  std::shared_ptr<const ReleaseClient> client;
};

// Whether the service is restarted onto an applied update: only then is the previous executable
// kept for the restart to put back when the new one does not come up.
enum class AfterUpdate { kNoRestart, kRestartFollows };

// A result and the error of the step that ended it (none: it went through).
struct UpdateOutcome {
  UpdateResult result;
  Status status;
};

// The release source, made anew for every check; its failures name the step that failed
// ("failed to create GitHub source: ...", "failed to create updater: ...").
using ReleaseClientFactory = std::function<Result<std::shared_ptr<const ReleaseClient>>()>;

struct UpdaterSeams {
  ReleaseClientFactory clients;                     // required
  std::shared_ptr<footprint::Footprint> footprint;  // required: the backup and its restore
  std::shared_ptr<kelvarin::Clock> clock;           // null: the system clock
  // The running executable; platform::ExecutablePath when empty.
  std::function<Result<std::string>()> executable_path;
  // Restarts the named service; empty: stop and start it through the manager and wait until it
  // runs. The daemon, whose own process a stop would end, hands it to a detached helper instead.
  std::function<Status(const std::string& service)> restart;
  bool access_token_present = false;  // only ever logged as present or not
};

class Updater {
 public:
  Updater(config::SelfUpdateConfig config, std::string current_version, logging::LoggerPtr logger,
          std::shared_ptr<service::Manager> manager, UpdaterSeams seams);

  const config::SelfUpdateConfig& Config() const { return config_; }
  const std::string& CurrentVersion() const { return current_version_; }
  // Empty or "dev": a build that never updates.
  bool IsDevelopmentBuild() const;

  UpdateOutcome CheckForUpdate(const Context& ctx) const;
  // `after`: whether the caller restarts the service afterwards.
  UpdateOutcome PerformUpdate(const Context& ctx, AfterUpdate after = AfterUpdate::kNoRestart);
  UpdateOutcome PerformUpdateWithRestart(const Context& ctx);
  // Replaces the executable with the release a check found (`result`).
  UpdateOutcome ApplyUpdate(const Context& ctx, UpdateResult result,
                            AfterUpdate after = AfterUpdate::kNoRestart);
  Status ValidateNewBinary(const std::string& path) const;
  // Restarts the service when one is installed and running; otherwise there is nothing to do.
  // An update waiting to be proved is verified by the restart, and rolled back when it fails.
  Status RestartService();

 private:
  Status ValidateRepoConfig() const;
  Result<std::string> ResolveExecPath() const;
  Status BackupBinary(const std::string& source, const std::string& backup) const;
  void RestoreBackup(const std::string& backup, const std::string& target) const;
  void CleanupBackup(const std::string& backup) const;
  bool ServiceRunning() const;
  // Keeps `backup` as the previous executable until the restart proves the update.
  void KeepForVerification(const UpdateResult& result, const std::string& target,
                           const std::string& backup);
  Status PlatformRestart(const std::string& service);

  const config::SelfUpdateConfig config_;
  const std::string current_version_;
  const logging::LoggerPtr logger_;
  const std::shared_ptr<service::Manager> manager_;
  const UpdaterSeams seams_;
  UpdateRecord record_;
  std::mutex apply_mutex_;  // one replacement of the executable at a time
};

}  // namespace kelvarin::selfupdate

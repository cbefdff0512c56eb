// Reconciliation of the managed osquery with the pinned release.
#include "base/path.hpp"
#include "installer/installer.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::installer {

namespace {

// Deletes a temporary file on every way out of the scope; a failure to delete is ignored.
class RemoveOnExit {
 public:
  RemoveOnExit(footprint::Footprint& footprint, std::string path)
      : footprint_(footprint), path_(std::move(path)) {}
  // The cast drops the result because a destructor has no way to report it.
  ~RemoveOnExit() { (void)footprint_.RemoveFile(path_); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  // Held by reference, so the footprint must outlive the guard.
  footprint::Footprint& footprint_;
  std::string path_;
};

}  // namespace

// Returns success whenever it decides to leave osquery alone: no managed file, a file others could
// have changed, an unreadable version, another major or nothing to upgrade. Only a failed upgrade
// reaches the caller as an error; the other troubles are just logged.
Status Installer::Reconcile(const Context& ctx) const {
  const std::string managed = ManagedPath();
  Result<platform::EntryInfo> present = Footprint->Files().Inspect(managed);
  // A failed inspection is handled like an absent file, and so is anything that is not a regular
  // file.
  if (!present.ok() || present->kind != platform::EntryKind::kFile) {
    if (OSQueryPath != managed && IsRegularFile(OSQueryPath)) {
      Logger->Info()
          .Str("path", OSQueryPath)
          .Msg("osquery was not installed by the collector; leaving it as it is");
    }
    return {};
  }
  // Checked before the file is run: an executable others could have changed is not ours to keep.
  if (!present->Untrusted().empty()) {
    Logger->Error()
        .Str("path", managed)
        .Str("reason", present->Untrusted())
        .Msg("the managed osquery is not the collector's own; not reconciling");
    return {};
  }
  // Clears what an interrupted upgrade left behind. This waits until the managed file has been
  // seen, so a backup whose original is gone is kept.
  const std::string backup = managed + ".bak";
  (void)Footprint->RemoveFile(backup);

  Result<semver::Version> installed =
      DetectInstalledVersion(ctx, osquery::RunnerOrDefault(Runner), managed);
  if (!installed.ok()) {
    Logger->Warn()
        .Err(installed.error())
        .Str("path", managed)
        .Msg("could not read osquery version; skipping reconcile");
    return {};
  }
  const semver::Version pinned = PinnedVersion();
  switch (ReconcileDecision(*installed, pinned)) {
    case Decision::kUpgrade:
      Logger->Info()
          .Str("from", installed->Text())
          .Str("to", pinned.Text())
          .Msg("upgrading collector-managed osquery to the bundled version");
      return UpgradeBinary(ctx);
    case Decision::kIncompatibleMajor:
      Logger->Error()
          .Str("installed", installed->Text())
          .Str("bundled", pinned.Text())
          .Msg("installed osquery has an incompatible major version; not auto-reconciling");
      return {};
    case Decision::kKeep:
      return {};
  }
  // The switch returns for all three decisions, so this line serves only a value outside the
  // enumeration.
  return {};
}

// Returns the path of the extracted executable, which the caller has to delete.
Result<std::string> Installer::FetchOSQueryBinary(const Context& ctx) const {
  Result<VerifiedArchive> archive = InstallWindows(ctx);
  if (!archive.ok()) return archive.error();
  return ExtractWindowsZip(*archive);
}

// The order is what protects the installed copy: the download is checked before the managed file
// is touched, the backup is made before the swap, and the backup is given up only after the new
// file has been checked in place.
Status Installer::UpgradeBinary(const Context& ctx) const {
  Result<std::string> fetched = FetchOSQueryBinary(ctx);
  if (!fetched.ok()) return Wrap("fetching osquery " + VersionOrPinned(), fetched.error());
  // Created as soon as there is a file to delete, so each return below removes it.
  const RemoveOnExit remove_fetched(*Footprint, *fetched);

  if (Status verified = VerifyVersion(ctx, *fetched); !verified.ok())
    return Wrap("downloaded osquery failed verification", verified.error());
  Result<footprint::ExecutableSwap> swap = footprint::ExecutableSwap::Begin(
      *Footprint, ManagedPath(), ManagedPath() + ".bak", "Backing up osquery...");
  if (!swap.ok()) return Wrap("backing up current osquery", swap.error());
  if (Status swapped = swap->Install(*fetched, "Updating osquery..."); !swapped.ok()) {
    // The caller gets the swap error, not the outcome of the restore, which RestoreOSQuery logs if
    // it fails.
    RestoreOSQuery(*swap);
    return Wrap("swapping in new osquery", swapped.error());
  }
  // Runs the file again from its final place, so a swap that left something else there is still
  // rolled back.
  if (Status checked = VerifyVersion(ctx, ManagedPath()); !checked.ok()) {
    RestoreOSQuery(*swap);
    return Wrap("new osquery failed post-swap verification (rolled back)", checked.error());
  }
  // Ends the chance to roll back, so no step that can fail may follow.
  swap->Commit();
  Logger->Info().Str("version", VersionOrPinned()).Msg("osquery upgraded successfully");
  return {};
}

Status Installer::VerifyVersion(const Context& ctx, const std::string& path) const {
  Result<semver::Version> version =
      DetectInstalledVersion(ctx, osquery::RunnerOrDefault(Runner), path);
  if (!version.ok()) return version.error();
  const semver::Version pinned = PinnedVersion();
  // With 5.19.0 pinned, 5.19.0+build.3 passes because build text is ignored, while 5.18.0 fails
  // with both versions named.
  if (semver::Same(*version, pinned)) return {};
  return Error("expected osquery " + pinned.Text() + ", got " + version->Text());
}

// Returns nothing because its callers already have the error that led here. The log record is
// therefore the only sign of a failed restore, and it names both paths so that someone can put the
// backup back by hand.
void Installer::RestoreOSQuery(footprint::ExecutableSwap& swap) const {
  if (Status restored = swap.RollBack(); !restored.ok()) {
    Logger->Error()
        .Err(restored.error())
        .Str("backup", swap.backup())
        .Str("target", swap.target())
        .Msg(
            "CRITICAL: failed to restore osquery backup \xE2\x80\x94 manual intervention required");
  }
}

}  // namespace kelvarin::installer

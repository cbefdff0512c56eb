// Reconciliation of the managed osquery with the pinned release.
#include <filesystem>

#include "base/path.hpp"
#include "installer/installer.hpp"
#include "platform/file.hpp"

namespace kelvarin::installer {

namespace {

// Deletes a temporary file on every way out of the scope; a failure to delete is ignored.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() { (void)platform::RemoveFile(path_); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

}  // namespace

Status Installer::Reconcile(const Context& ctx) const {
  if (!IsRegularFile(OSQueryPath)) return {};
  const std::string backup = OSQueryPath + ".bak";
  if (PathExists(backup)) (void)platform::RemoveFile(backup);

  Result<semver::Version> installed =
      DetectInstalledVersion(ctx, osquery::RunnerOrDefault(Runner), OSQueryPath);
  if (!installed.ok()) {
    Logger->Warn()
        .Err(installed.error())
        .Str("path", OSQueryPath)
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
  return {};
}

Result<std::string> Installer::FetchOSQueryBinary(const Context& ctx) const {
  Result<VerifiedArchive> archive = InstallWindows(ctx);
  if (!archive.ok()) return archive.error();
  return ExtractWindowsZip(*archive);
}

Status Installer::UpgradeBinary(const Context& ctx) const {
  Result<std::string> fetched = FetchOSQueryBinary(ctx);
  if (!fetched.ok()) return Wrap("fetching osquery " + VersionOrPinned(), fetched.error());
  const RemoveOnExit remove_fetched(*fetched);

  if (Status verified = VerifyVersion(ctx, *fetched); !verified.ok())
    return Wrap("downloaded osquery failed verification", verified.error());
  const std::string backup = OSQueryPath + ".bak";
  if (Status saved = CopyFile(OSQueryPath, backup, "Backing up osquery..."); !saved.ok())
    return Wrap("backing up current osquery", saved.error());
  if (Status swapped = CopyFile(*fetched, OSQueryPath, "Updating osquery..."); !swapped.ok()) {
    RestoreOSQuery(backup);
    return Wrap("swapping in new osquery", swapped.error());
  }
  if (Status checked = VerifyVersion(ctx, OSQueryPath); !checked.ok()) {
    RestoreOSQuery(backup);
    return Wrap("new osquery failed post-swap verification (rolled back)", checked.error());
  }
  (void)platform::RemoveFile(backup);
  Logger->Info().Str("version", VersionOrPinned()).Msg("osquery upgraded successfully");
  return {};
}

Status Installer::VerifyVersion(const Context& ctx, const std::string& path) const {
  Result<semver::Version> version =
      DetectInstalledVersion(ctx, osquery::RunnerOrDefault(Runner), path);
  if (!version.ok()) return version.error();
  const semver::Version pinned = PinnedVersion();
  if (semver::Same(*version, pinned)) return {};
  return Error("expected osquery " + pinned.Text() + ", got " + version->Text());
}

void Installer::RestoreOSQuery(const std::string& backup_path) const {
  if (Status restored = platform::RenameReplacing(backup_path, OSQueryPath); !restored.ok()) {
    Logger->Error()
        .Err(restored.error())
        .Str("backup", backup_path)
        .Str("target", OSQueryPath)
        .Msg(
            "CRITICAL: failed to restore osquery backup \xE2\x80\x94 manual intervention required");
  }
}

}  // namespace kelvarin::installer

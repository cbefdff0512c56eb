/*
 * Judges whether an osquery executable is the agent's own and deletes folder trees through the
 * footprint, reporting to the operator's stream or the log. The two halves are independent:
 * RemoveOSQuery does not ask OSQueryIsOurs, so a caller that wants to spare a foreign osquery must
 * ask first. The removals return nothing, so a failure shows only as a warning.
 */
#include "uninstall/osquery_removal.hpp"

#include "installer/osquery_version.hpp"
#include "platform/os_error.hpp"
#include "uninstall/platform_rules.hpp"

namespace kelvarin::uninstall {

bool OSQueryIsOurs(const std::string& path, footprint::FileSystem& files,
                   const osquery::CommandRunner& runner, const logging::Logger& logger) {
  // A path that cannot be inspected is answered before the version is asked for, so an absent
  // osquery causes no warning.
  if (path.empty() || !files.Inspect(path).ok()) return false;
  const Result<semver::Version> version =
      installer::DetectInstalledVersion(Context::Background(), runner, path);
  if (!version.ok()) {
    logger.Warn()
        .Err(version.error())
        .Str("path", path)
        .Msg("could not read osquery version; leaving it in place");
    return false;
  }
  return installer::IsOurs(*version);
}

void RemovePath(footprint::Footprint& footprint, std::string_view label, const std::string& path,
                std::ostream& out, const logging::Logger& logger) {
  const Result<platform::EntryInfo> present = footprint.Files().Inspect(path);
  // Only a definite not-found returns silently; after any other inspection error RemoveTree still
  // runs and its own error is the one logged.
  if (!present.ok() && Is(present.error(), platform::kErrNotFound)) return;
  if (Status removed = footprint.RemoveTree(path); !removed.ok()) {
    logger.Warn()
        .Err(removed.error())
        .Str("path", path)
        .Msg("failed to remove " + std::string(label));
    return;
  }
  out << "Removed " << label << ": " << path << "\n";
}

void RemoveOSQuery(footprint::Footprint& footprint, std::string_view platform,
                   const std::string& osquery_path, std::ostream& out,
                   const logging::Logger& logger) {
  RemovePath(footprint, kOSQueryDirectoryLabel, ParentFolder(platform, osquery_path), out, logger);
}

}  // namespace kelvarin::uninstall

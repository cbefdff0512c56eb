/*
 * Holds the per-platform decisions of an uninstall as branches on the platform name, with all
 * knowledge of the machine coming in through the probe or the caller's remove_all.
 * IsBundledInstall picks one package check per platform, and PackageManagerHint words the advice
 * for the operator. AgentDataDirs lists the folders, using ParentFolder on Windows, and
 * RemoveAgentDataDir walks that list. An unknown platform name falls through to a neutral answer
 * in each of them.
 */
#include "uninstall/platform_rules.hpp"

#include "config/config.hpp"
#include "service/layout.hpp"

namespace kelvarin::uninstall {

namespace {

constexpr std::string_view kDebianQuery = "dpkg-query";
constexpr std::string_view kPackagedLinuxBinary =
    "/usr/libexec/kelvarin-collector/kelvarin-collector";

// Where the MSI puts the executable: <ProgramFiles>\Kelvarin\KelvarinCollector.exe.
std::string WindowsPackagedBinary(std::string program_files) {
  // Trailing separators are stripped so that "C:\Program Files\" and "C:\Program Files" build the
  // same path, without a doubled backslash before "Kelvarin".
  while (!program_files.empty() && (program_files.back() == '\\' || program_files.back() == '/'))
    program_files.pop_back();
  return program_files + "\\Kelvarin\\" + service::NormalizeBinaryName(config::kAppName) + ".exe";
}

bool IsWindowsPackage(const ProvenanceProbe& probe) {
  const std::string program_files = probe.LookupEnv("ProgramFiles");
  // Without the empty check an unset variable would yield "\Kelvarin\...", a path on the current
  // drive, and a file there would pass for the package.
  return !program_files.empty() && probe.PathExists(WindowsPackagedBinary(program_files));
}

bool IsDarwinPackage(const ProvenanceProbe& probe) {
  // Either sign is enough; the seed file is looked for only when the receipt query fails.
  return probe.RunSucceeds("pkgutil", {"--pkg-info", "io.kelvarin.collector"}) ||
         probe.PathExists("/usr/local/kelvarin-collector/seed/kelvarin-collector");
}

bool IsLinuxPackage(const std::string& system_binary, const ProvenanceProbe& probe) {
  // Both tools are asked which package owns this very file. A tool that is not installed counts as
  // a no, so the check works on either family of distributions.
  return probe.RunSucceeds(std::string(kDebianQuery), {"-S", system_binary}) ||
         probe.RunSucceeds("rpm", {"-qf", system_binary});
}

}  // namespace

bool IsBundledInstall(std::string_view platform, const std::string& system_binary,
                      const ProvenanceProbe& probe) {
  if (platform == "windows") return IsWindowsPackage(probe);
  if (platform == "darwin") return IsDarwinPackage(probe);
  if (platform == "linux") return IsLinuxPackage(system_binary, probe);
  return false;
}

std::string PackageManagerHint(std::string_view platform, const ProvenanceProbe& probe) {
  if (platform == "windows") return "Settings > Apps > Installed apps, or msiexec /x";
  if (platform == "darwin") return "the uninstall.command shipped alongside the installer pkg";
  if (platform == "linux") {
    // Only the Debian tool is asked, about the packaged path; a no selects the rpm wording without
    // a query of its own. The hint therefore presumes that the installation is already known to be
    // packaged.
    if (probe.RunSucceeds(std::string(kDebianQuery), {"-S", std::string(kPackagedLinuxBinary)}))
      return "apt remove kelvarin-collector (or dpkg -r kelvarin-collector)";
    return "dnf remove kelvarin-collector (or rpm -e kelvarin-collector)";
  }
  return "your package manager";
}

std::vector<std::string> AgentDataDirs(std::string_view platform,
                                       const std::string& system_binary) {
  if (platform == "windows") return {ParentFolder(platform, system_binary)};
  if (platform == "darwin") return {"/usr/local/libexec/kelvarin-collector"};
  if (platform == "linux")
    return {"/var/lib/kelvarin-collector", "/usr/lib/kelvarin-collector",
            "/usr/libexec/kelvarin-collector"};
  return {};
}

std::string ParentFolder(std::string_view platform, const std::string& path) {
  // Cuts at the last separator but keeps a root whole. "C:\a.exe" on Windows has its separator at
  // index 2 after a colon and gives "C:\", because "C:" alone would mean the drive's current
  // folder. "/a" gives "/", "/usr/a" gives "/usr", and a bare "a" gives ".".
  const std::size_t last = platform == "windows" ? path.find_last_of("\\/") : path.rfind('/');
  if (last == std::string::npos) return ".";
  if (last == 0) return path.substr(0, 1);
  if (platform == "windows" && last == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\"
  return path.substr(0, last);
}

Status RemoveAgentDataDir(std::string_view platform, const std::string& system_binary,
                          const RemoveAll& remove_all) {
  for (const std::string& dir : AgentDataDirs(platform, system_binary)) {
    if (Status removed = remove_all(dir); !removed.ok()) return removed;
  }
  return {};
}

}  // namespace kelvarin::uninstall

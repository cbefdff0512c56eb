/*
 * Answers questions about the installation: where its files are and what state the service is in.
 * Paths come from CurrentLayout under the configured name. Most getters leave the disk unchanged,
 * but GetEnvironmentFilePath also creates and protects the home and bin folders, and
 * WriteEnvironmentFile goes through it so that they are in place before the file is written.
 * GetServiceStatus joins the paths with answers from the service control.
 */
#include "service/system_manager.hpp"

#include "base/path.hpp"
#include "platform/file.hpp"
#include "platform/protected_directory.hpp"
#include "platform/protected_file.hpp"
#include "service/layout.hpp"

namespace kelvarin::service {

namespace {

// Users may run what is in the agent's folders but never put anything there: the service runs
// bin's executables as LocalSystem.
Status EnsureInstallFolder(const std::string& path, const logging::Logger& logger) {
  Result<platform::DirectoryOutcome> outcome =
      platform::EnsureProtectedDirectory(path, platform::DirectoryAccess::kUsersReadExecute);
  if (!outcome.ok()) return outcome.error();
  // A non-empty reason means an existing folder was not protected as required and has been
  // corrected. That counts as success, so it is logged and the caller carries on.
  if (!outcome->reset_reason.empty()) {
    logger.Warn()
        .Str("dir", path)
        .Str("reason", outcome->reset_reason)
        .Msg("Reset the owner and permissions of an agent folder");
  }
  return {};
}

}  // namespace

std::shared_ptr<Manager> NewSystemManager(Dependencies dependencies) {
  return std::make_shared<SystemServiceManager>(std::move(dependencies));
}

std::string SystemServiceManager::GetServiceName() { return deps_.Config->Snapshot().AppName; }

std::string SystemServiceManager::GetSystemBinaryPath() {
  return CurrentLayout(GetServiceName()).system_binary;
}

std::string SystemServiceManager::GetServiceFilePath() { return GetSystemBinaryPath(); }

std::string SystemServiceManager::GetOSQueryBinaryPath() {
  const InstallLayout layout = CurrentLayout(GetServiceName());
  return ResolveOSQueryPath(layout.osquery_primary, layout.osquery_fallbacks,
                            &kelvarin::PathExists);
}

Result<std::string> SystemServiceManager::GetEnvironmentFilePath() {
  const InstallLayout layout = CurrentLayout(GetServiceName());
  // The first failure ends the loop, so a caller gets the path only when both folders are ready.
  for (const std::string& folder : {layout.home, layout.bin}) {
    if (Status made = EnsureInstallFolder(folder, *deps_.Logger); !made.ok()) return made.error();
  }
  return layout.environment_file;
}

Status SystemServiceManager::WriteEnvironmentFile(const std::string& text) {
  Result<std::string> path = GetEnvironmentFilePath();
  if (!path.ok()) return path.error();
  return platform::WriteProtectedFile(*path, text);
}

models::ServiceStatus SystemServiceManager::GetServiceStatus() {
  models::ServiceStatus status;
  status.ServiceName = GetServiceName();
  status.FilePath = GetServiceFilePath();
  status.BinaryPath = GetSystemBinaryPath();
  status.OSQueryPath = GetOSQueryBinaryPath();
  status.IsInstalled = ServiceExists(status.ServiceName);
  // A service that does not exist is not queried further; IsRunning and RawOutput then keep their
  // initial values, and the status below becomes "not installed".
  if (status.IsInstalled) {
    status.IsRunning = IsServiceRunning(status.ServiceName);
    status.RawOutput = GetServiceDetails(status.ServiceName);
  }
  status.Status = status.IsRunning ? "running" : status.IsInstalled ? "stopped" : "not installed";
  return status;
}

}  // namespace kelvarin::service

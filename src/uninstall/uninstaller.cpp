/*
 * Takes an installation apart in a fixed order: the elevation and package checks, then the
 * service, then the files. A failed Status from the checks or the service step ends the run,
 * whereas the file steps return nothing and put their trouble in the log, so a run that got past
 * the service reports success. The steps share one setup, completed at construction and constant
 * afterwards, and remove files through its footprint.
 */
#include "uninstall/uninstaller.hpp"

#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "uninstall/detached.hpp"
#include "uninstall/osquery_removal.hpp"
#include "uninstall/platform_rules.hpp"

namespace kelvarin::uninstall {

namespace {

// Caller-supplied operations win, which is how tests replace the system. ServiceManager, Logger
// and footprint get no default and are dereferenced later, so the caller must set them. An empty
// osquery_runner is resolved where it is used.
UninstallerSetup WithDefaults(UninstallerSetup setup) {
  setup.Probe = WithSystemDefaults(std::move(setup.Probe));
  if (!setup.elevation) setup.elevation = platform::IsWindowsAdministrator;
  if (!setup.start_shell) setup.start_shell = StartDetachedShell;
  if (setup.platform.empty()) setup.platform = std::string(platform::OperatingSystemName());
  return setup;
}

// Wraps the kind itself, so that callers can still match kErrPackageManaged with Is() whatever the
// hint says.
Error PackageManagedError(const std::string& hint) {
  return WrapWithMessage(
      std::string(kErrPackageManaged.text) +
          "\n\nRemoving it directly would leave the package database believing the collector is "
          "still installed.\nUninstall it with: " +
          hint + "\n\nIf this IS running as part of package removal, set " +
          std::string(kUninstallFromPackageKey) + "=1 to bypass this check",
      Error(kErrPackageManaged));
}

}  // namespace

Uninstaller::Uninstaller(UninstallerSetup setup, std::ostream& out)
    : setup_(WithDefaults(std::move(setup))), out_(out) {}

Status Uninstaller::Uninstall() {
  if (Status elevated = platform::RequireElevatedPrivileges(setup_.elevation); !elevated.ok())
    return elevated;
  // Has to come before RemoveService, or a refused uninstall would already have cost the package
  // its service.
  if (Status guarded = GuardPackageManagedInstall(); !guarded.ok()) return guarded;
  if (Status removed = RemoveService(); !removed.ok()) return removed;
  if (setup_.Options.PreserveState) {
    out_ << "Preserving credentials and runtime directory (upgrade in progress).\n";
    return {};
  }
  RemoveInstalledFiles();
  out_ << "Uninstall complete.\n";
  return {};
}

Status Uninstaller::GuardPackageManagedInstall() const {
  if (setup_.Options.FromPackageManager) return {};
  // An empty value counts as unset, while "0" or "no" bypasses the check just as "1" does.
  if (!setup_.Probe.LookupEnv(std::string(kUninstallFromPackageKey)).empty()) return {};
  if (!IsBundledInstall(setup_.platform, setup_.ServiceManager->GetSystemBinaryPath(),
                        setup_.Probe))
    return {};
  return PackageManagedError(PackageManagerHint(setup_.platform, setup_.Probe));
}

Status Uninstaller::RemoveService() {
  service::Manager& manager = *setup_.ServiceManager;
  const std::string name = manager.GetServiceName();
  // A missing service is success, so a run can still clear the files of an installation that has
  // lost its service.
  if (!manager.ServiceExists(name)) return {};
  if (manager.IsServiceRunning(name)) {
    if (Status stopped = StopRunningService(name); !stopped.ok()) return stopped;
  }
  out_ << "Removing system service...\n";
  if (Status removed = manager.RemoveService(); !removed.ok())
    return Wrap("failed to remove service", removed.error());
  out_ << "System service removed.\n";
  return {};
}

Status Uninstaller::StopRunningService(const std::string& name) {
  // Refusing here happens before the manager is asked to change anything, so the service keeps
  // running.
  if (!setup_.Options.Force) {
    return Error("the collector service is still running\n\nEither stop it first with '" +
                 setup_.InvokedName + " stop' or re-run with --force");
  }
  out_ << "Stopping service...\n";
  if (Status stopped = setup_.ServiceManager->StopService(name); !stopped.ok())
    return Wrap("failed to stop service", stopped.error());
  out_ << "Service stopped.\n";
  return {};
}

void Uninstaller::RemoveInstalledFiles() {
  // The steps are independent: a failure in one is not passed on, and the next still runs.
  RemoveEnvironmentFile();
  RemoveOSQueryWhenOurs();
  // The self-updater's backup of the previous executable; nothing to report either way.
  (void)setup_.footprint->RemoveFile(setup_.ServiceManager->GetSystemBinaryPath() + ".bak");
  RemoveAgentDataDirs();
}

void Uninstaller::RemoveEnvironmentFile() {
  const Result<std::string> path = setup_.ServiceManager->GetEnvironmentFilePath();
  if (!path.ok()) {
    setup_.Logger->Debug().Err(path.error()).Msg("could not determine environment file path");
    return;
  }
  const Status removed = setup_.footprint->RemoveFile(*path);
  // Three outcomes: a removal is told to the operator, a file that was not there passes silently,
  // and other errors become a warning.
  if (removed.ok()) {
    out_ << "Removed environment file: " << *path << "\n";
  } else if (!Is(removed.error(), platform::kErrNotFound)) {
    setup_.Logger->Warn()
        .Err(removed.error())
        .Str("path", *path)
        .Msg("failed to remove environment file");
  }
}

void Uninstaller::RemoveOSQueryWhenOurs() {
  const std::string path = setup_.ServiceManager->GetOSQueryBinaryPath();
  // With the option set, || skips OSQueryIsOurs, so osquery is removed whatever its origin.
  const bool remove =
      setup_.Options.RemoveOSQuery ||
      OSQueryIsOurs(path, setup_.footprint->Files(),
                    osquery::RunnerOrDefault(setup_.osquery_runner), *setup_.Logger);
  if (remove) RemoveOSQuery(*setup_.footprint, setup_.platform, path, out_, *setup_.Logger);
}

void Uninstaller::RemoveAgentDataDirs() {
  for (const std::string& dir :
       AgentDataDirs(setup_.platform, setup_.ServiceManager->GetSystemBinaryPath())) {
    RemoveOrSchedule(dir);
  }
}

void Uninstaller::RemoveOrSchedule(const std::string& dir) {
  const Status removed = setup_.footprint->RemoveTree(dir);
  if (removed.ok()) {
    out_ << "Removed agent data directory: " << dir << "\n";
    return;
  }
  // What is still in use (the running executable among it) goes once this process has ended.
  if (Status scheduled = ScheduleDirDeleteAfterExit(dir); !scheduled.ok()) {
    // Logs both errors, since the removal error tells why the folder stayed and the scheduling
    // error why nothing will finish the job.
    setup_.Logger->Warn()
        .Err(removed.error())
        .Str("schedule_error", scheduled.error().Message())
        .Str("path", dir)
        .Msg("failed to remove agent data directory and could not schedule deferred cleanup");
    return;
  }
  setup_.Logger->Info()
      .Str("path", dir)
      .Msg("agent data directory still in use; scheduled for removal once this process exits");
  out_ << "Scheduled agent data directory for removal: " << dir << "\n";
}

Status Uninstaller::ScheduleDirDeleteAfterExit(const std::string& dir) {
  // The qualification is needed: inside the class the plain name finds this one-argument member,
  // which hides the namespace function.
  return uninstall::ScheduleDirDeleteAfterExit(*setup_.footprint, dir, setup_.start_shell);
}

}  // namespace kelvarin::uninstall

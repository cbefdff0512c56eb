/*
 * Carries out the registration steps in order and returns at the first failure, except that a
 * failed first collection is only logged. The path returned by the copy step goes on to the
 * service creation, so the service runs the file at the system path. A running service is stopped
 * before its executable is replaced, and PlaceExecutable starts it again whether or not the copy
 * succeeded. Copy and restart each have their own retry period.
 */
#include "registration/registration.hpp"

#include <chrono>

#include "fileio/exec_with_backoff.hpp"
#include "installer/installer.hpp"
#include "installer/osquery_version.hpp"
#include "platform/environment.hpp"

namespace kelvarin::registration {

namespace {

// How long the copy, and then the service's start, are retried (every half second).
constexpr auto kRetryLimit = std::chrono::seconds(30);

Error UnsupportedOperatingSystem() {
  return Error("unsupported OS: " + std::string(platform::OperatingSystemName()));
}

}  // namespace

Status Registration::Register(const Context& ctx) const {
  // Checked before anything is changed, since the later steps write to system folders and to the
  // service manager.
  if (Status admin = platform::RequireElevatedPrivileges(Elevation); !admin.ok()) return admin;
  if (Status installed = InstallOSQuery(ctx); !installed.ok()) {
    // The operator reads the whole incompatibility message, as `prepare` shows it.
    if (Is(installed.error(), installer::kErrIncompatibleOSQueryMajor)) return installed;
    return Wrap("failed to install osquery", installed.error());
  }
  Result<std::string> placed = CopyBinaryToSystem();
  if (!placed.ok()) return Wrap("failed to copy binary to system", placed.error());
  if (Status created = CreateSystemService(*placed); !created.ok())
    return Wrap("failed to create system service", created.error());
  if (Status registered = RegisterAgent(ctx); !registered.ok())
    return Wrap("failed to register agent with backend", registered.error());
  // By now the backend knows the machine and the service exists, so a failure here only delays the
  // first data and Register still succeeds.
  if (Status first = ExecuteInitialQueries(ctx); !first.ok()) {
    Logger->Warn()
        .Err(first.error())
        .Msg("initial query execution failed, daemon will retry on next schedule");
  }
  *Out << "Registration completed successfully\n";
  return {};
}

// Returns the installer's error without a prefix of its own; Register decides whether to wrap it.
Status Registration::InstallOSQuery(const Context& ctx) const {
  return installer::ManagedOSQueryInstaller(HTTPClient, Logger, OSQueryPath, Footprint,
                                            OSQueryRunner)
      .Install(ctx);
}

Result<std::string> Registration::CopyBinaryToSystem() const {
  if (!ServiceManager) return UnsupportedOperatingSystem();
  const std::string source = SourceExecutable();
  const std::string target = ServiceManager->GetSystemBinaryPath();
  const std::string service = ServiceManager->GetServiceName();
  // Must come before the service is looked at: a service running from this very file then keeps
  // running.
  if (SameFile(source, target)) {
    Logger->Debug().Str("filepath", target).Msg("binary already at system path, skipping copy");
    return target;
  }
  // Passed on to PlaceExecutable, which may start only a service that was running before. A
  // stopped one is left to CreateSystemService.
  bool was_running = false;
  if (ServiceManager->ServiceExists(service)) {
    was_running = ServiceManager->IsServiceRunning(service);
    // Windows refuses to replace the executable of a running process, so the stop has to come
    // before the copy.
    if (was_running) {
      if (Status stopped = ServiceManager->StopService(service); !stopped.ok())
        return Wrap("failed to stop running service before binary update", stopped.error());
    }
  }
  if (Status folders = Footprint->PrepareInstallFolders(); !folders.ok())
    return Wrap("failed to create directory", folders.error());
  if (Status placed = PlaceExecutable(source, target, service, was_running); !placed.ok())
    return placed.error();
  return target;
}

Status Registration::PlaceExecutable(const std::string& source, const std::string& target,
                                     const std::string& service, bool was_running) const {
  // Keeps the latest attempt's own error, which names the real cause. The retry helper's error is
  // reported only when no attempt left one.
  Status last_copy;
  const Status copied = fileio::ExecWithBackoff(
      [&] {
        last_copy = Footprint->CopyFileAtomic(source, target, "Installing kelvarin-collector...");
        return last_copy;
      },
      kRetryLimit, "binary copy to complete", *Logger, *Clock);
  if (!copied.ok()) {
    // Brings the previous agent back into service. The result of the start is ignored because the
    // copy's error is the one to report.
    if (was_running) {
      Logger->Warn().Msg("attempting to restart service after failed binary copy...");
      (void)ServiceManager->StartService(service);
    }
    return Wrap("failed to copy binary after retries",
                last_copy.ok() ? copied.error() : last_copy.error());
  }
  Logger->Debug()
      .Str("filepath", target)
      .Msg("successfully installed the kelvarin collector binary");
  Status last_start;
  const Status restarted = fileio::ExecWithBackoff(
      [&] {
        // With no service to restart, the first attempt succeeds without calling the service
        // manager.
        last_start = was_running ? ServiceManager->StartService(service) : Status();
        return last_start;
      },
      kRetryLimit, "service to restart", *Logger, *Clock);
  if (!restarted.ok()) {
    return Wrap("failed to restart service after binary update",
                last_start.ok() ? restarted.error() : last_start.error());
  }
  return {};
}

Status Registration::CreateSystemService(const std::string& executable_path) const {
  if (!ServiceManager) return UnsupportedOperatingSystem();
  // Written before the service is created, because creation also starts it and the new process
  // needs its environment.
  if (Status written = ServiceManager->WriteEnvironmentFile(EnvironmentContent); !written.ok())
    return Wrap("failed to write environment file", written.error());
  if (Status created = ServiceManager->CreateService(executable_path); !created.ok())
    return Wrap("failed to create service", created.error());
  Logger->Debug()
      .Str("filepath", ServiceManager->GetServiceFilePath())
      .Str("service", ServiceManager->GetServiceName())
      .Msg("successfully created and started service");
  return {};
}

Status Registration::ExecuteInitialQueries(const Context& ctx) const {
  Logger->Info().Msg("executing initial queries after registration");
  if (Status ran = InitialQueries(ctx); !ran.ok())
    return Wrap("failed to execute initial queries", ran.error());
  Logger->Info().Msg("initial query execution completed successfully");
  return {};
}

std::string Registration::SourceExecutable() const {
  Result<std::string> path = ExecutablePath ? ExecutablePath() : platform::ExecutablePath();
  // An empty path counts as a failure too, and falls back to Argv0.
  return path.ok() && !path->empty() ? *path : Argv0;
}

// The same file on disk, however each path names it; false when either is missing.
bool Registration::SameFile(const std::string& a, const std::string& b) const {
  // On a first installation the target is missing, so the answer is false and the copy goes ahead.
  Result<platform::EntryInfo> first = Footprint->Files().Inspect(a);
  if (!first.ok()) return false;
  Result<platform::EntryInfo> second = Footprint->Files().Inspect(b);
  return second.ok() && first->identity == second->identity;
}

}  // namespace kelvarin::registration

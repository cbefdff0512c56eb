#include "service/control.hpp"

#include "base/duration_text.hpp"
#include "config/deployment.hpp"
#include "platform/process.hpp"

namespace kelvarin::service {

namespace {

constexpr std::string_view kStartFailed = "failed to start service";

std::string ElapsedText(Clock::Duration elapsed) {
  return DurationText(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
}

std::string WholeSecondsText(Clock::Duration elapsed) {
  return ElapsedText(std::chrono::round<std::chrono::seconds>(elapsed));
}

// Marks the service for deletion and closes its handle, which lets the system remove it.
Status DeleteService(ScmConnection& connection, std::string_view name) {
  Result<std::unique_ptr<ScmService>> service = connection.Open(name);
  if (!service.ok()) return service.error();
  return (*service)->Delete();
}

}  // namespace

std::string ServiceDescription() {
  return "Kelvarin Collector Service <" + std::string(config::deployment::kProductWebsite) + ">";
}

RecoveryPolicy DefaultRecoveryPolicy() {
  using std::chrono::seconds;
  RecoveryPolicy policy;
  for (const seconds delay : {seconds(30), seconds(60), seconds(120), seconds(300), seconds(600)})
    policy.restart_delays.emplace_back(delay);
  policy.reset_period = std::chrono::hours(1);
  return policy;
}

std::string ServiceCommandLine(std::string_view executable, std::string_view environment_file) {
  return platform::BuildWindowsCommandLine(std::string(executable),
                                           {"daemon", "--env-file", std::string(environment_file)});
}

ServiceControl::ServiceControl(std::shared_ptr<ServiceSystem> system, std::shared_ptr<Clock> clock,
                               logging::LoggerPtr logger)
    : system_(std::move(system)), clock_(std::move(clock)), logger_(std::move(logger)) {}

Result<std::unique_ptr<ScmConnection>> ServiceControl::Connect() const {
  Result<std::unique_ptr<ScmConnection>> connection = system_->Connect();
  if (!connection.ok())
    return Wrap("failed to connect to service control manager", connection.error());
  return connection;
}

void ServiceControl::Sleep(Clock::Duration duration) const {
  // The operations' waits are bounded by their own deadlines, not cancelled from outside.
  clock_->SleepFor(Context::Background(), duration);
}

bool ServiceControl::Exists(std::string_view name) const {
  Result<std::unique_ptr<ScmConnection>> connection = Connect();
  return connection.ok() && (*connection)->Open(name).ok();
}

bool ServiceControl::IsRunning(std::string_view name) const {
  Result<std::unique_ptr<ScmConnection>> connection = Connect();
  if (!connection.ok()) return false;
  Result<std::unique_ptr<ScmService>> service = (*connection)->Open(name);
  if (!service.ok()) return false;
  Result<ServiceState> state = (*service)->QueryState();
  return state.ok() && *state == ServiceState::kRunning;
}

Status ServiceControl::WaitForState(ScmService& service, ServiceState wanted,
                                    std::string_view timeout_text) const {
  const Clock::TimePoint deadline = clock_->Now() + kStateChangeTimeout;
  for (;;) {
    if (clock_->Now() > deadline) return Error(std::string(timeout_text));
    Result<ServiceState> state = service.QueryState();
    if (!state.ok()) return Wrap("failed to query service status", state.error());
    if (*state == wanted) return {};
    Sleep(kStatePollInterval);
  }
}

Status ServiceControl::StartRetryingLockedDatabase(ScmService& service) const {
  const Clock::TimePoint give_up = clock_->Now() + kLockedDatabaseRetryTime;
  for (;;) {
    Status started = service.Start();
    if (started.ok() || !Is(started.error(), kErrServiceDatabaseLocked) ||
        clock_->Now() >= give_up) {
      return started;
    }
    Sleep(kStatePollInterval);
  }
}

Status ServiceControl::MoveTo(std::string_view name, ServiceState wanted) const {
  Result<std::unique_ptr<ScmConnection>> connection = Connect();
  if (!connection.ok()) return connection.error();
  Result<std::unique_ptr<ScmService>> service = (*connection)->Open(name);
  if (!service.ok()) return Wrap("failed to open service", service.error());
  Result<ServiceState> state = (*service)->QueryState();
  if (!state.ok()) return Wrap("failed to query service status", state.error());
  if (*state == wanted) return {};
  if (wanted == ServiceState::kStopped) {
    if (Status sent = (*service)->SendStop(); !sent.ok())
      return Wrap("failed to send stop command", sent.error());
    return WaitForState(**service, wanted, "timeout waiting for service to stop");
  }
  if (Status started = StartRetryingLockedDatabase(**service); !started.ok())
    return Wrap(kStartFailed, started.error());
  return WaitForState(**service, wanted, "timeout waiting for service to start");
}

Status ServiceControl::Stop(std::string_view name) const {
  return MoveTo(name, ServiceState::kStopped);
}

Status ServiceControl::Start(std::string_view name) const {
  return MoveTo(name, ServiceState::kRunning);
}

Status ServiceControl::Restart(std::string_view name) const {
  if (Status stopped = Stop(name); !stopped.ok()) return stopped;
  return Start(name);
}

Status ServiceControl::WaitUntilRemoved(std::string_view name) const {
  logger_->Info()
      .Str("service", name)
      .Msg("waiting for Windows SCM to fully remove the previous service");
  const Clock::TimePoint start = clock_->Now();
  while (clock_->Now() - start < kRemovalTimeout) {
    if (!Exists(name)) {
      logger_->Info()
          .Str("service", name)
          .Str("elapsed", ElapsedText(clock_->Now() - start))
          .Msg("previous service removed successfully");
      return {};
    }
    logger_->Debug()
        .Str("service", name)
        .Str("elapsed", ElapsedText(clock_->Now() - start))
        .Msg("service still marked for deletion, waiting...");
    Sleep(kRemovalPollInterval);
  }
  if (!Exists(name)) return {};
  const Clock::Duration elapsed = clock_->Now() - start;
  logger_->Error()
      .Str("service", name)
      .Str("elapsed", ElapsedText(elapsed))
      .Msg("timed out waiting for service removal");
  return Error("timed out after " + WholeSecondsText(elapsed) +
               " waiting for previous service to be fully removed \u2014 close services.msc or any "
               "tool that may hold a handle, then retry");
}

Status ServiceControl::RemoveForRecreation(ScmConnection& connection, std::string_view name) const {
  logger_->Info().Str("service", name).Msg("existing service found, removing before re-creation");
  if (IsRunning(name)) {
    logger_->Info().Str("service", name).Msg("stopping running service");
    if (Status stopped = Stop(name); !stopped.ok())
      return Wrap("failed to stop existing service", stopped.error());
    logger_->Info().Str("service", name).Msg("service stopped successfully");
  }
  if (Status deleted = DeleteService(connection, name); !deleted.ok())
    return Wrap("failed to delete existing service", deleted.error());
  return WaitUntilRemoved(name);
}

Status ServiceControl::CreateAndConfigure(ScmConnection& connection, const ServiceSpec& spec,
                                          const std::string& environment_file) const {
  const ServiceDefinition definition{spec.name,
                                     std::string(kServiceDisplayName),
                                     ServiceCommandLine(spec.executable, environment_file),
                                     {"Tcpip", "Dnscache"}};
  Result<std::unique_ptr<ScmService>> created = connection.Create(definition);
  if (!created.ok()) return Wrap("failed to create service", created.error());
  ScmService& service = **created;

  Status configured = service.SetDescription(ServiceDescription());
  if (configured.ok()) {
    configured = service.SetDelayedAutoStart(true);
    if (!configured.ok() && Is(configured.error(), kErrSettingUnsupported)) {
      logger_->Warn()
          .Err(configured.error())
          .Str("service", spec.name)
          .Msg("delayed automatic start is not supported here; the service starts automatically");
      configured = {};
    }
  }
  if (!configured.ok()) {
    [[maybe_unused]] const Status undone = service.Delete();
    return Wrap("failed to create service", configured.error());
  }

  if (Status registered = system_->AddEventLogSource(spec.name); !registered.ok()) {
    logger_->Warn()
        .Err(registered.error())
        .Str("service", spec.name)
        .Msg("failed to register Event Log source");
  }
  if (Status recovery = service.SetRecovery(DefaultRecoveryPolicy()); !recovery.ok())
    logger_->Warn().Err(recovery.error()).Msg("failed to set recovery actions");
  if (Status started = StartRetryingLockedDatabase(service); !started.ok())
    return Wrap(kStartFailed, started.error());
  return {};
}

Status ServiceControl::Create(const ServiceSpec& spec) const {
  Result<std::unique_ptr<ScmConnection>> connection = Connect();
  if (!connection.ok()) return connection.error();
  if (Exists(spec.name)) {
    if (Status removed = RemoveForRecreation(**connection, spec.name); !removed.ok())
      return removed;
  }
  Result<std::string> environment_file = spec.environment_file();
  if (!environment_file.ok())
    return Wrap("failed to get environment file path", environment_file.error());
  return CreateAndConfigure(**connection, spec, *environment_file);
}

Status ServiceControl::Remove(std::string_view name) const {
  Result<std::unique_ptr<ScmConnection>> connection = Connect();
  if (!connection.ok()) return connection.error();
  if (Status removed = system_->RemoveEventLogSource(name); !removed.ok()) {
    logger_->Warn()
        .Err(removed.error())
        .Str("service", name)
        .Msg("failed to remove Event Log source");
  }
  return DeleteService(**connection, name);
}

std::string ServiceControl::Details(std::string_view name) const {
  Result<std::unique_ptr<ScmConnection>> connection = Connect();
  if (!connection.ok()) return "error: " + connection.error().Message();
  Result<std::unique_ptr<ScmService>> service = (*connection)->Open(name);
  if (!service.ok()) return "error: " + service.error().Message();
  Result<ServiceState> state = (*service)->QueryState();
  if (!state.ok()) return "error: " + state.error().Message();
  const std::string state_line = "State: " + std::to_string(static_cast<std::uint32_t>(*state));
  Result<StoredServiceConfig> stored = (*service)->QueryConfig();
  if (!stored.ok()) return state_line + "\nError getting config: " + stored.error().Message();
  return state_line + "\nBinaryPath: " + stored->binary_path +
         "\nDisplayName: " + stored->display_name + "\nDescription: " + stored->description +
         "\nStartType: " + std::to_string(stored->start_type);
}

}  // namespace kelvarin::service

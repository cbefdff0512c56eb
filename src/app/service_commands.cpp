/*
 * Reports on the service, stops it or installs its unit by asking the State's service manager.
 * Nothing is kept here between calls: each command takes the manager from State::sm(), which
 * returns the same one every time. Results are printed to State.Out, while failures are returned
 * as a Status and not printed.
 */
#include "app/service_commands.hpp"

#include "platform/elevation.hpp"

namespace kelvarin::app {

namespace {

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

Status ShowStatus(const Context&, State& state) {
  const models::ServiceStatus status = state.sm()->GetServiceStatus();
  std::ostream& out = *state.Out;
  out << "=== Kelvarin Collector Service Status ===\n"
      << "Service Name:     " << status.ServiceName << "\n"
      << "Status:           " << status.Status << "\n"
      << "Installed:        " << TrueFalse(status.IsInstalled) << "\n"
      << "Running:          " << TrueFalse(status.IsRunning) << "\n"
      << "Service File:     " << status.FilePath << "\n"
      << "Binary Path:      " << status.BinaryPath << "\n";
  if (state.Verbose && !status.RawOutput.empty())
    out << "\n=== Service Details ===\n" << status.RawOutput << "\n";
  return {};
}

Status StopServiceCommand(const Context&, State& state) {
  service::Manager& manager = *state.sm();
  const std::string name = manager.GetServiceName();
  // A missing service is an error, but an installed one that is already stopped, handled next,
  // counts as success.
  if (!manager.ServiceExists(name)) return Error("service '" + name + "' is not installed");
  std::ostream& out = *state.Out;
  if (!manager.IsServiceRunning(name)) {
    out << "Service '" << name << "' is not running\n";
    return {};
  }
  // Flushed so that the operator sees this line before StopService, which may have to wait for the
  // service.
  out << "Stopping service '" << name << "'...\n" << std::flush;
  if (Status stopped = manager.StopService(name); !stopped.ok())
    return Wrap("failed to stop service", stopped.error());
  out << "Service '" << name << "' stopped successfully\n";
  return {};
}

Status ServiceInstall(const Context&, State& state) {
  // Checked before the manager is even fetched, so a refused install has touched nothing.
  if (Status elevated = platform::RequireElevatedPrivileges(state.Elevation); !elevated.ok())
    return elevated;
  service::Manager& manager = *state.sm();
  return manager.InstallServiceUnit(manager.GetSystemBinaryPath());
}

}  // namespace kelvarin::app

/*
 * Covers both halves of an uninstall: the command an operator runs, and the detached finalizer
 * that completes a removal requested through the daemon. The daemon side makes a spawner which,
 * for each command, passes the ids, token and backend addresses to a new process. That process
 * rebuilds its setup from its arguments and environment, then runs the finalizer, which reports
 * the result through a command::Poller.
 */
#include "app/uninstall_commands.hpp"

#include "command/poller.hpp"
#include "config/child_environment.hpp"
#include "config/config.hpp"
#include "platform/process.hpp"
#include "uninstall/spawn.hpp"

namespace kelvarin::app {

namespace {

// A missing value and an empty one look the same to the caller: both give an empty string.
std::string Value(const Invocation& invocation, std::string_view name) {
  const auto found = invocation.values.find(name);
  return found == invocation.values.end() ? std::string() : found->second;
}

std::string EnvironmentValue(const platform::EnvironmentMap& environment, std::string_view name) {
  const auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

// The returned function shares ownership of the poller, so the poller lives as long as the
// reporter does.
uninstall::ResultReporter ReporterThrough(std::shared_ptr<const command::Poller> poller) {
  return [poller = std::move(poller)](const Context& ctx, const std::string& command_id,
                                      const models::CommandResult& result) {
    return poller->Report(ctx, command_id, result);
  };
}

}  // namespace

uninstall::UninstallOptions UninstallOptionsFrom(const Invocation& invocation) {
  return uninstall::UninstallOptions{
      .Force = invocation.Switch("force"),
      .RemoveOSQuery = invocation.Switch("remove-osquery"),
      .PreserveState = invocation.Switch("preserve-state"),
      .FromPackageManager = invocation.Switch("from-package-manager")};
}

Status UninstallCommand(const Context&, State& state, const Invocation& invocation) {
  uninstall::UninstallerSetup setup{.Logger = state.Logger,
                                    .ServiceManager = state.sm(),
                                    .Options = UninstallOptionsFrom(invocation),
                                    .InvokedName = state.InvokedName(),
                                    .Probe = {},
                                    .footprint = state.Footprint(),
                                    .elevation = state.Elevation,
                                    .osquery_runner = state.OSQueryRunner,
                                    .start_shell = {},
                                    .platform = {}};
  uninstall::Uninstaller uninstaller(std::move(setup), *state.Out);
  return uninstaller.Uninstall();
}

// The Event Log is attached before the setup is built, so that messages from both the setup and
// the run go there. A failure to attach is ignored: the logger then stays as it was and the
// removal still goes ahead. A setup error returns before any Finalizer exists.
Status UninstallFinalizeCommand(const Context& ctx, State& state, const Invocation& invocation) {
  // Started detached, the finalizer has no console: what it has to say goes to the Event Log.
  [[maybe_unused]] const Status attached = state.AttachEventLog(/*keep_shipper=*/false);
  Result<uninstall::FinalizerSetup> setup = FinalizerSetupFrom(
      state, invocation, platform::EnvironmentSnapshot(), platform::ExecutablePath());
  if (!setup.ok()) return setup.error();
  uninstall::Finalizer finalizer(std::move(*setup));
  return finalizer.Run(ctx);
}

// The environment and the program's own path are parameters, so the setup can be built without
// reading either from the process. Fails when the configuration does not load or the path is
// unknown. A missing TOKEN, agent-id or command-id is no error at this point and arrives as an
// empty string.
Result<uninstall::FinalizerSetup> FinalizerSetupFrom(State& state, const Invocation& invocation,
                                                     const platform::EnvironmentMap& environment,
                                                     const Result<std::string>& self_path) {
  // Its own record, from what the daemon put in its environment, not the State's.
  config::BindResult bound = config::NewFromEnvironment(environment);
  if (!bound.status.ok()) return Wrap("finalizer: load config", bound.status.error());
  const config::Config& config = bound.config;
  // Here the poller serves only to report the result. Its addresses and token come from the given
  // environment, while the HTTP client and clock behind Backend() are the State's.
  auto poller = std::make_shared<command::Poller>(
      state.Backend(), state.Logger,
      command::PollerSettings{.BaseURL = config.KelvarinAPIBaseUrl,
                              .PendingURI = config.CommandsURI,
                              .ResultURI = config.CommandResultURI,
                              .Token = EnvironmentValue(environment, "TOKEN")});
  // Has to happen before ReporterThrough, which holds the poller as const.
  poller->SetDeviceID(Value(invocation, "agent-id"));
  if (!self_path.ok()) return Wrap("finalizer: resolve self path", self_path.error());
  uninstall::FinalizerSetup setup;
  setup.ServiceManager = state.sm();
  setup.Reporter = ReporterThrough(std::move(poller));
  setup.Logger = state.Logger;
  setup.CommandID = Value(invocation, "command-id");
  // Taken from the configuration bound above, as is the application name for the footprint below,
  // so both follow the daemon's environment even where the State's configuration differs.
  setup.DataDir = config.GetOutputDir();
  setup.SelfPath = *self_path;
  setup.footprint = footprint::SystemFootprint(config.AppName, state.Logger);
  setup.osquery_runner = state.OSQueryRunner;
  setup.out = state.Out;
  return setup;
}

// The footprint is settled here, for the application name of this moment, and the manager is
// created now if nothing has used it yet. The configuration is handed over as the shared record
// and the own path as a function, so both are read at launch.
daemon::FinalizerSpawner FinalizerSpawnerFor(State& state) {
  const config::Config current = state.Config->Snapshot();
  return FinalizerSpawnerWith(
      {.config = state.Config,
       .token = state.Token,
       .manager = state.sm(),
       .footprint = footprint::SystemFootprint(current.AppName, state.Logger),
       .own_path = [] { return platform::ExecutablePath(); },
       .start = uninstall::StartDetached});
}

daemon::FinalizerSpawner FinalizerSpawnerWith(FinalizerSpawnerParts parts) {
  return [parts = std::move(parts)](const std::string& command_id, const std::string& device_id) {
    // Taken at each launch, so backend addresses changed since the spawner was made are the ones
    // passed on.
    const config::Config current = parts.config->Snapshot();
    // The token, base URL and result URI put into this environment are what FinalizerSetupFrom
    // reads back in the new process.
    const uninstall::FinalizerLaunch launch{
        command_id, device_id,
        uninstall::FinalizerEnvironment(config::ChildEnvironment(), parts.token,
                                        current.KelvarinAPIBaseUrl, current.CommandResultURI)};
    // A failed lookup of the own path is passed along as a Result, not handled here. The callback
    // receives the chosen source binary; it captures `launch` by reference and so must not be kept
    // beyond this call.
    return uninstall::SpawnFromOwnOrSystemBinary(
        parts.own_path(), parts.manager->GetSystemBinaryPath(), [&](const std::string& source) {
          return uninstall::SpawnFinalizer(*parts.footprint, source, launch, parts.start);
        });
  };
}

}  // namespace kelvarin::app

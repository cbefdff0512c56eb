/*
 * Binds the names in the command table to the functions that do the work. ProductionHandlers fills
 * a map of gates and a map of actions, and RunCommandLine looks up the chosen command in both.
 * Most steps need just the context and the state, so Ignoring adapts them to the handler
 * signature; those stored directly receive the parsed invocation as well.
 */
#include "app/actions.hpp"

#include "app/completion.hpp"
#include "app/daemon_command.hpp"
#include "app/gates.hpp"
#include "app/prepare.hpp"
#include "app/register_command.hpp"
#include "app/self_update.hpp"
#include "app/service_commands.hpp"
#include "app/uninstall_commands.hpp"
#include "models/json_codec.hpp"
#include "osquery/executor.hpp"

namespace kelvarin::app {

namespace {

Handler Ignoring(Status (*step)(const Context&, State&)) {
  return [step](const Context& ctx, State& state, const Invocation&) { return step(ctx, state); };
}

}  // namespace

Status RunOnceCommand(const Context& ctx, State& state) {
  // ApplyOptions has already put the parsed --dry-run value into the state, and it has to reach
  // the daemon before RunOnce starts.
  const std::unique_ptr<daemon::Daemon> collector = NewCollectorDaemon(state);
  collector->SetDryRun(state.DryRun);
  return collector->RunOnce(ctx, "");
}

// The result has two layers: a failure is returned with a prefix and prints nothing, while success
// without a value prints the word null and still returns ok.
Status PrintSystemInfo(const Context& ctx, State& state) {
  const osquery::Executor executor{state.sm()->GetOSQueryBinaryPath(), state.Logger,
                                   state.OSQueryRunner, state.Clock};
  auto identifier = executor.GetSystemInfo(ctx);
  if (!identifier.ok()) return Wrap("failed to get system info", identifier.error());
  *state.Out << (identifier->has_value() ? models::ToIndentedJson(**identifier)
                                         : std::string("null"))
             << "\n";
  return {};
}

Handlers ProductionHandlers() {
  Handlers handlers;
  handlers.root_gate = [](const Context&, State& state, const Invocation& invocation) {
    return RootGate(state, invocation.ca_cert);
  };
  // A gate name that is not found here is skipped by RunCommandLine, so each gate named in
  // Commands() needs an entry under the same constant.
  handlers.gates[std::string(kGateValidate)] = Ignoring(Validate);
  handlers.gates[std::string(kGateValidateRegistered)] = Ignoring(ValidateRegistered);
  handlers.gates[std::string(kGateEnsureOSQuery)] = Ignoring(EnsureOSQuery);
  handlers.gates[std::string(kGateDaemon)] = Ignoring(DaemonGate);
  handlers.actions["register"] = Ignoring(RegisterCommand);
  handlers.actions["run-once"] = Ignoring(RunOnceCommand);
  handlers.actions["system-info"] = Ignoring(PrintSystemInfo);
  handlers.actions["daemon"] = Ignoring(RunDaemon);
  handlers.actions["status"] = Ignoring(ShowStatus);
  handlers.actions["stop"] = Ignoring(StopServiceCommand);
  handlers.actions["update"] = UpdateCommand;
  handlers.actions["service-install"] = Ignoring(ServiceInstall);
  handlers.actions["prepare"] = Ignoring(Prepare);
  handlers.actions["restart-service"] = Ignoring(RestartServiceCommand);
  handlers.actions["uninstall"] = UninstallCommand;
  handlers.actions["uninstall-finalize"] = UninstallFinalizeCommand;
  handlers.actions["completion"] = CompletionCommand;
  return handlers;
}

}  // namespace kelvarin::app

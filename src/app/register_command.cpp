/*
 * Copies the State's collaborators into a registration sequence and runs it.
 */
#include "app/register_command.hpp"

#include "app/actions.hpp"
#include "service/runner.hpp"

namespace kelvarin::app {

Result<registration::Registration> RegistrationFor(State& state) {
  // Rendered first, so that a failure returns before anything is assembled.
  Result<std::string> environment = state.ToEnvironmentString();
  if (!environment.ok()) return environment.error();
  registration::Registration sequence;
  sequence.Config = state.Config;
  sequence.Logger = state.Logger;
  sequence.HTTPClient = state.HTTPClient;
  sequence.Token = state.Token;
  // The daemon runs only under a service manager where this agent has one to register with.
  if (service::DaemonNeedsServiceManager()) sequence.ServiceManager = state.sm();
  // Asked of the manager even where the sequence itself gets no ServiceManager.
  sequence.OSQueryPath = state.sm()->GetOSQueryBinaryPath();
  sequence.EnvironmentContent = std::move(*environment);
  sequence.Footprint = state.Footprint();
  // Holds the State by reference and runs later, inside Register, so the State must outlive the
  // returned sequence.
  sequence.InitialQueries = [&state](const Context& ctx) { return RunOnceCommand(ctx, state); };
  sequence.Clock = state.Clock;
  sequence.OSQueryRunner = state.OSQueryRunner;
  sequence.Elevation = state.Elevation;
  sequence.Argv0 = state.Argv0;
  sequence.Out = state.Out;
  return sequence;
}

Status RegisterCommand(const Context& ctx, State& state) {
  Result<registration::Registration> sequence = RegistrationFor(state);
  if (!sequence.ok()) return sequence.error();
  return sequence->Register(ctx);
}

}  // namespace kelvarin::app

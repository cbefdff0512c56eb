// The `uninstall` command (the local uninstall), the hidden `uninstall-finalize` command (the
// finalizer of a remotely ordered uninstall, started detached by the daemon) and the daemon's
// way of starting that finalizer. Main thread, except the spawner, which the daemon's command
// loop calls.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/command_table.hpp"
#include "app/state.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "daemon/finalizer.hpp"
#include "footprint/footprint.hpp"
#include "platform/environment.hpp"
#include "uninstall/finalizer.hpp"
#include "uninstall/uninstaller.hpp"

namespace kelvarin::app {

uninstall::UninstallOptions UninstallOptionsFrom(const Invocation& invocation);
Status UninstallCommand(const Context& ctx, State& state, const Invocation& invocation);

// Runs the finalizer. Detached, it has no console: its records go to the Event Log.
Status UninstallFinalizeCommand(const Context& ctx, State& state, const Invocation& invocation);
// The finalizer of `invocation`, configured from `environment` (the one the daemon gave it) and
// running from `self_path`; it reports through a command poller of its own.
Result<uninstall::FinalizerSetup> FinalizerSetupFrom(State& state, const Invocation& invocation,
                                                     const platform::EnvironmentMap& environment,
                                                     const Result<std::string>& self_path);

// Starts the finalizer from this executable (or the installed one when this one cannot be read
// or copied), with the daemon's environment, device token and backend endpoint of the moment.
daemon::FinalizerSpawner FinalizerSpawnerFor(State& state);

// FinalizerSpawnerFor with its collaborators given: `config` is read at each spawn.
struct FinalizerSpawnerParts {
  config::ConfigPtr config;
  std::string token;
  std::shared_ptr<service::Manager> manager;
  std::shared_ptr<footprint::Footprint> footprint;
  std::function<Result<std::string>()> own_path;
  footprint::DetachedStarter start;
};
daemon::FinalizerSpawner FinalizerSpawnerWith(FinalizerSpawnerParts parts);

}  // namespace kelvarin::app

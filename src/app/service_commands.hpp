// The operator's service commands: status, stop, and service-install (run by package scripts).
// They print to State.Out and act through the State's service manager.
#pragma once

#include "app/state.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvarin::app {

Status ShowStatus(const Context& ctx, State& state);
Status StopServiceCommand(const Context& ctx, State& state);
// Only checks for administrator rights on Windows, where there is no unit file to install.
Status ServiceInstall(const Context& ctx, State& state);

}  // namespace kelvarin::app

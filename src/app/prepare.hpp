// The `prepare` command: installs the pinned osquery at the managed path, elevated only.
#pragma once

#include "app/state.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/elevation.hpp"

namespace kelvarin::app {

// Prints "Dependencies installed successfully." when osquery is in place. An osquery of another
// major version comes back as its own error, unwrapped, so the operator reads what to do.
Status Prepare(const Context& ctx, State& state,
               const platform::ElevationProbe& elevated = platform::IsWindowsAdministrator);

}  // namespace kelvarin::app

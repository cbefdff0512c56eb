// The `prepare` command: installs the pinned osquery at the managed path, elevated only.
#pragma once

#include "app/state.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvarin::app {

// Prints "Dependencies installed successfully." when osquery is in place. An osquery of another
// major version comes back as its own error, unwrapped, so the operator reads what to do.
// Requires elevation through State.Elevation.
Status Prepare(const Context& ctx, State& state);

}  // namespace kelvarin::app

// The `register` command: the registration sequence, assembled from the State, with a first
// collection that is this State's run-once.
#pragma once

#include "app/state.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "registration/registration.hpp"

namespace kelvarin::app {

Status RegisterCommand(const Context& ctx, State& state);

// The sequence `register` runs, with this State's collaborators (the service manager only where
// the system has one the agent can use).
Result<registration::Registration> RegistrationFor(State& state);

}  // namespace kelvarin::app

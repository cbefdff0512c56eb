// The actions of the commands that run today, and the handler table the entry point uses.
#pragma once

#include "app/command_table.hpp"
#include "app/state.hpp"

namespace kelvarin::app {

Status RunOnceCommand(const Context& ctx, State& state);
Status PrintSystemInfo(const Context& ctx, State& state);

// Gates and actions of the command table; commands whose actions are not built yet are absent
// and report so.
Handlers ProductionHandlers();

}  // namespace kelvarin::app

// Runs the command line: the command table (command_parser.hpp) parses it, the options it found
// go to the State, then the root gate, the command's gate and its action run in that order.
// Gates and actions are supplied as handlers so tests can observe the routing. Runs on the main
// thread.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/command_parser.hpp"
#include "app/state.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvarin::app {

using Handler = std::function<Status(const Context&, State&, const Invocation&)>;

struct Handlers {
  Handler root_gate;
  std::map<std::string, Handler, std::less<>> gates;    // by gate name
  std::map<std::string, Handler, std::less<>> actions;  // by command name
};

// The command line's surface for the State's program name and build.
CommandLineSurface DescribeCommandLine(State& state);

// Parses `args` (the first is the program name) and runs the chosen command. Help and version
// output go to `out`. Returns the error that ends the process with status 1.
Status RunCommandLine(const Context& ctx, State& state, const std::vector<std::string>& args,
                      const Handlers& handlers, std::ostream& out, std::ostream& err);

}  // namespace kelvarin::app

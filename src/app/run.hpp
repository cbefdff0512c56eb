// The program's start: builds the configuration and the State, runs the command line with a
// cancellation context that interrupt and terminate requests fire, and turns a failure into
// exit status 1.
#pragma once

#include <string>
#include <vector>

namespace kelvarin::app {

int Main(const std::vector<std::string>& args);

}  // namespace kelvarin::app

// The command line: one root command with four global options and its subcommands. Parsing
// fills the State and picks a command; the root gate, the command's gate and its action then run
// in that order. Gates and actions are supplied as handlers so tests can observe the routing.
// Runs on the main thread.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvarin::app {

// What the parser found for the chosen command.
struct Invocation {
  std::string command;
  std::string ca_cert;
  std::map<std::string, bool, std::less<>> switches;       // by long option name, e.g. "force"
  std::map<std::string, std::string, std::less<>> values;  // e.g. "command-id"

  // Whether the switch was given; false for one the command does not have.
  bool Switch(std::string_view name) const {
    const auto found = switches.find(name);
    return found != switches.end() && found->second;
  }
};

using Handler = std::function<Status(const Context&, State&, const Invocation&)>;

struct Handlers {
  Handler root_gate;
  std::map<std::string, Handler, std::less<>> gates;    // by gate name
  std::map<std::string, Handler, std::less<>> actions;  // by command name
};

// Gate names of the command table.
inline constexpr std::string_view kGateValidate = "validate";
inline constexpr std::string_view kGateValidateRegistered = "ValidateRegistered";
inline constexpr std::string_view kGateEnsureOSQuery = "EnsureOSQuery";
inline constexpr std::string_view kGateDaemon = "Daemon";

struct CommandSpec {
  std::string_view name;
  std::string_view usage;
  bool hidden;
  std::string_view gate;  // empty: none
};

// The subcommands, in their declared order.
const std::vector<CommandSpec>& Commands();

// What an operator may type, as the parser declares it: the visible commands and flags only, each
// flag with every name it answers to.
struct FlagSurface {
  std::vector<std::string> names;  // with their dashes: "--force", "-f"
  bool takes_value;
};
struct CommandSurface {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<FlagSurface> flags;
  std::vector<std::string> arguments;  // the words its positional argument accepts
};
struct CommandLineSurface {
  std::string program;
  std::vector<FlagSurface> global_flags;
  std::vector<CommandSurface> commands;
};
CommandLineSurface DescribeCommandLine(State& state);

// The shells `completion` writes a script for.
inline constexpr std::string_view kCompletionShells[] = {"bash", "powershell"};

// Parses `args` (the first is the program name) and runs the chosen command. Help and version
// output go to `out`. Returns the error that ends the process with status 1.
Status RunCommandLine(const Context& ctx, State& state, const std::vector<std::string>& args,
                      const Handlers& handlers, std::ostream& out, std::ostream& err);

// Commands whose names are close to `typed` (a small edit distance or a prefix).
std::vector<std::string> SuggestCommands(std::string_view typed);

}  // namespace kelvarin::app

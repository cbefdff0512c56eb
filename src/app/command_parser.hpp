// The command table and its parser: one root command with four global options and its
// subcommands, parsed into what the line asks for without running anything. It knows nothing of
// the application's State (command_table.hpp runs what it finds), so the grammar can be tried
// alone. Pure functions apart from reading the two token variables of the environment; main
// thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_info.hpp"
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

// The options that outlive the chosen command. Parsing starts from the caller's values and
// changes only those the line gives.
struct ProcessOptions {
  std::string env_file;
  std::string token;         // also from KELVARIN_TOKEN
  std::string enroll_token;  // also from KELVARIN_ENROLL_TOKEN
  bool verbose = false;      // status
  bool dry_run = false;      // run-once
};

struct ParsedCommandLine {
  ProcessOptions options;
  // The command to run; nullopt when the line only asked for help or the version, which were
  // written out already.
  std::optional<Invocation> invocation;
  std::string output_dir;   // run-once
  bool keep_files = false;  // run-once
};

// Parses `args` (the first is the program name) for the program `program`. Help and version
// text go to `out`. Fails with the message that ends the process with status 1.
Result<ParsedCommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                           const std::string& program, const AppInfo& info,
                                           ProcessOptions options, std::ostream& out,
                                           std::ostream& err);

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
CommandLineSurface DescribeCommandLine(const std::string& program, const AppInfo& info);

// The shells `completion` writes a script for.
inline constexpr std::string_view kCompletionShells[] = {"bash", "powershell"};

// Commands whose names are close to `typed` (a small edit distance or a prefix).
std::vector<std::string> SuggestCommands(std::string_view typed);

}  // namespace kelvarin::app

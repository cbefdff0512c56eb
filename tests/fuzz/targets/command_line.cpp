// The command line, parsed against the command table without running anything (the State and
// the actions stay out: command_parser.hpp is the parser on its own). Each line of the input is
// one argument. Whatever they are, the parser answers with help or the version, with an error, or
// with a command of the table and only switches and values that command declares; every value
// comes from the line itself, a run-once or status flag is set only for its command, and the
// same line parses the same way twice.
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_parser.hpp"
#include "expect.hpp"

namespace {

using kelvarin::Result;
using kelvarin::app::ParsedCommandLine;
using kelvarin::fuzz::Broken;
using kelvarin::fuzz::Expect;

// Splits the input into arguments, parses them twice and compares the outcomes, then holds the
// first outcome to a table of options kept here and to the text of the arguments. An error, or a
// line without a command, ends the run early, so CheckCommand sees parsed commands only. The
// program name stays at index 0, where the tests of a value's origin skip it. Token checks also
// read the process environment.
constexpr char kProgram[] = "kelvarin-collector";

// An empty line becomes an empty argument, but a final line feed adds none: "a\n\nb\n" gives "a",
// "" and "b" after the program name.
std::vector<std::string> Arguments(std::string_view input) {
  std::vector<std::string> args = {kProgram};
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\n'), input.size());
    args.emplace_back(input.substr(0, end));
    // Without a line feed, end is already the input's size, so end + 1 must be capped:
    // remove_prefix past the end is undefined.
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  return args;
}

struct Outcome {
  Result<ParsedCommandLine> parsed;
  std::string out;
};

// Both streams are local, so each call's output starts empty and two calls can be compared. Text
// written to err is dropped.
Outcome Parse(const std::vector<std::string>& args) {
  static const kelvarin::app::AppInfo kInfo{"0.0.0-fuzz", "commit", "date", "fuzz"};
  std::ostringstream out;
  std::ostringstream err;
  Result<ParsedCommandLine> parsed =
      kelvarin::app::ParseCommandLine(args, kProgram, kInfo, {}, out, err);
  return {std::move(parsed), out.str()};
}

// Looks for the value anywhere inside an argument, so "bash" is found in "--shell=bash". An empty
// value passes, which covers options left unset. args must hold at least the program name, or
// begin() + 1 is out of range.
bool FromTheLine(const std::vector<std::string>& args, std::string_view value) {
  return value.empty() || std::any_of(args.begin() + 1, args.end(), [&](const std::string& arg) {
           return arg.find(value) != std::string::npos;
         });
}

bool FromTheLineOr(const std::vector<std::string>& args, std::string_view value,
                   const char* variable) {
  // getenv gives null for an unset variable, hence the test before comparing. Here the whole value
  // must be equal; a part is not enough.
  const char* from_environment = std::getenv(variable);
  return FromTheLine(args, value) || (from_environment != nullptr && value == from_environment);
}

// The switches and values each command declares; the others declare none.
struct Declared {
  std::string_view command;
  std::vector<std::string> switches;
  std::vector<std::string> values;
};

// CheckCommand compares these lists by position with the names in the parsed maps, so they must
// follow the maps' iteration order and change along with the command's options.
const std::vector<Declared>& DeclaredOptions() {
  static const std::vector<Declared> declared = {
      {"update", {"check", "force", "no-restart"}, {}},
      {"uninstall", {"force", "from-package-manager", "preserve-state", "remove-osquery"}, {}},
      {"uninstall-finalize", {}, {"agent-id", "command-id"}},
      {"completion", {}, {"shell"}},
  };
  return declared;
}

template <class Map>
std::vector<std::string> Names(const Map& map) {
  std::vector<std::string> names;
  for (const auto& [name, value] : map) names.push_back(name);
  return names;
}

// The caller must have made sure that parsed.invocation is set.
void CheckCommand(const std::vector<std::string>& args, const ParsedCommandLine& parsed) {
  const kelvarin::app::Invocation& invocation = *parsed.invocation;
  const auto& commands = kelvarin::app::Commands();
  Expect(std::any_of(commands.begin(), commands.end(),
                     [&](const auto& spec) { return spec.name == invocation.command; }),
         "the command is one of the table", invocation.command);
  const auto& all = DeclaredOptions();
  const auto declared = std::find_if(
      all.begin(), all.end(), [&](const Declared& d) { return d.command == invocation.command; });
  // A command without an entry is held to empty lists. This is a named local because own may refer
  // to it until the function ends.
  const Declared none{};
  const Declared& own = declared == all.end() ? none : *declared;
  // Equality, not inclusion: "update" given without switches must still list check, force and
  // no-restart.
  Expect(Names(invocation.switches) == own.switches && Names(invocation.values) == own.values,
         "the command's own switches and values", invocation.command);
  for (const auto& [name, value] : invocation.values) {
    if (!FromTheLine(args, value)) Broken("values come from the line", value);
  }
  // An empty shell passes the loop above, but here it must be in the list too.
  if (const auto shell = invocation.values.find("shell"); shell != invocation.values.end()) {
    Expect(std::find(std::begin(kelvarin::app::kCompletionShells),
                     std::end(kelvarin::app::kCompletionShells),
                     shell->second) != std::end(kelvarin::app::kCompletionShells),
           "completion only for a known shell", shell->second);
  }
  const kelvarin::app::ProcessOptions& options = parsed.options;
  for (const std::string* value : {&invocation.ca_cert, &options.env_file, &parsed.output_dir}) {
    if (!FromTheLine(args, *value)) Broken("options come from the line", *value);
  }
  // No detail is passed, so a failure does not print the token.
  Expect(FromTheLineOr(args, options.token, "KELVARIN_TOKEN") &&
             FromTheLineOr(args, options.enroll_token, "KELVARIN_ENROLL_TOKEN"),
         "tokens come from the line or their variables");
  Expect(!options.dry_run || invocation.command == "run-once", "--dry-run is run-once's");
  Expect(!options.verbose || invocation.command == "status", "--verbose is status's");
  Expect((parsed.output_dir.empty() && !parsed.keep_files) || invocation.command == "run-once",
         "--output-dir and --keep-files are run-once's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = Arguments(kelvarin::fuzz::AsText(data, size));
  const Outcome first = Parse(args);
  const Outcome second = Parse(args);
  Expect(first.parsed.ok() == second.parsed.ok() && first.out == second.out,
         "the same line parses the same way twice");
  if (!first.parsed.ok()) {
    Expect(!first.parsed.error().Message().empty(), "an error says what is wrong");
    // Reading the second error relies on the check above that both parses failed.
    Expect(first.parsed.error().Message() == second.parsed.error().Message(),
           "the same line fails the same way twice");
    return 0;
  }
  if (!first.parsed->invocation) {
    Expect(!first.out.empty(), "a line without a command prints help or the version");
    return 0;
  }
  // The second invocation is tested before it is dereferenced; only the command names are
  // compared.
  Expect(second.parsed->invocation &&
             second.parsed->invocation->command == first.parsed->invocation->command,
         "the same line chooses the same command twice");
  CheckCommand(args, *first.parsed);
  return 0;
}

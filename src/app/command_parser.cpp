/*
 * Builds a CLI11 grammar from the Commands table and uses it either to parse an argument list or
 * to describe what may be typed. BuildParser binds the options by reference to a ParsedLine, so
 * that object must stay alive and in place until parsing is done. ParseCommandLine then takes the
 * results out of it, falls back to the default command when none was named, and answers help and
 * unknown words itself. DescribeCommandLine builds the same parser without parsing, so its lists
 * follow the grammar.
 */
#include "app/command_parser.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>

namespace kelvarin::app {

namespace {

// Runs when the line names no subcommand, so a call with global options alone means register.
constexpr std::string_view kDefaultCommand = "register";
constexpr std::string_view kHelpCommand = "help";

// Options of one subcommand, bound to storage that outlives the parse.
struct SubcommandOptions {
  // Options keep references to the mapped values. A std::map leaves its elements in place when
  // others are added; a container that relocates them would leave those references dangling.
  std::map<std::string, bool, std::less<>> switches;
  std::map<std::string, std::string, std::less<>> values;
};

struct ParsedLine {
  ProcessOptions options;
  std::string ca_cert;
  std::string output_dir;
  bool keep_files = false;
  std::string help_topic;
  std::map<std::string, SubcommandOptions, std::less<>> subcommands;
};

// Indexing the map creates the entry as false, so a declared switch is present even when the line
// does not give it. The key is the long name without dashes, which is what Invocation::Switch
// looks up; names holds the dashed spellings for the parser.
void AddSwitch(CLI::App& command, SubcommandOptions& storage, const std::string& names,
               const std::string& long_name, const std::string& usage, bool hidden = false) {
  CLI::Option* option = command.add_flag(names, storage.switches[long_name], usage);
  // An empty group keeps the option out of the help text, and Visible uses the same mark to leave
  // it out of the described surface.
  if (hidden) option->group("");
}

void AddValue(CLI::App& command, SubcommandOptions& storage, const std::string& long_name,
              bool required) {
  CLI::Option* option = command.add_option("--" + long_name, storage.values[long_name]);
  if (required) option->required();
}

void DeclareGlobalOptions(CLI::App& root, ParsedLine& line) {
  root.add_option("-e,--env-file", line.options.env_file,
                  "path to environment file to load variables from");
  // The line wins over the environment variable, and the variable wins over the value the caller
  // passed in; with neither present the caller's value stays.
  root.add_option("-t,--token", line.options.token)->envname("KELVARIN_TOKEN");
  root.add_option("--enroll-token", line.options.enroll_token)->envname("KELVARIN_ENROLL_TOKEN");
  root.add_option("--ca-cert", line.ca_cert, "path to PEM file with custom CA certificates");
}

// Options of run-once and status go to named fields that ParseCommandLine returns beside the
// invocation. The switches and values of the other commands go to the per-command maps and reach
// the handler inside the Invocation. A command without a branch here has no options of its own.
void DeclareSubcommandOptions(CLI::App& command, ParsedLine& line) {
  const std::string name = command.get_name();
  SubcommandOptions& storage = line.subcommands[name];
  if (name == "run-once") {
    command.add_option("-o,--output-dir", line.output_dir,
                       "directory to write output files (defaults to /tmp/kelvarin-collector)");
    command.add_flag("-k,--keep-files", line.keep_files,
                     "keep files after successful ingestion instead of deleting them");
    command.add_flag("-n,--dry-run", line.options.dry_run,
                     "run queries but do not send results to the backend");
  } else if (name == "status") {
    // After the word status, -v means verbose, because a subcommand's own options are tried before
    // the root's, where -v asks for the version.
    command.add_flag("-v,--verbose", line.options.verbose, "show detailed service information");
  } else if (name == "update") {
    AddSwitch(command, storage, "-c,--check", "check", "only check for updates without applying");
    AddSwitch(command, storage, "-f,--force", "force",
              "force update even if already on latest version");
    AddSwitch(command, storage, "--no-restart", "no-restart",
              "do not restart the service after update");
  } else if (name == "uninstall") {
    AddSwitch(command, storage, "--force", "force",
              "stop the service if it is still running before uninstalling");
    AddSwitch(command, storage, "--remove-osquery", "remove-osquery",
              "also remove the osquery binary");
    AddSwitch(command, storage, "--preserve-state", "preserve-state",
              "remove the service but keep credentials and the runtime directory (for upgrades)");
    AddSwitch(
        command, storage, "--from-package-manager", "from-package-manager",
        "internal: set by deb/rpm, MSI and pkg removal scripts to bypass the package-managed guard",
        /*hidden=*/true);
  } else if (name == "uninstall-finalize") {
    AddValue(command, storage, "command-id", /*required=*/true);
    AddValue(command, storage, "agent-id", /*required=*/true);
  } else if (name == "completion") {
    const std::vector<std::string> shells(std::begin(kCompletionShells),
                                          std::end(kCompletionShells));
    command.add_option("shell", storage.values["shell"], "bash or powershell")
        ->required()
        ->check(CLI::IsMember(shells));
  }
}

std::unique_ptr<CLI::App> BuildParser(const std::string& program, const AppInfo& info,
                                      ParsedLine& line) {
  auto root = std::make_unique<CLI::App>(
      "Collect system information and sync with Kelvarin account.", program);
  root->footer("collect and store metrics in Kelvarin");
  // The callback holds its own copy of info, so it does not depend on the caller's object.
  root->set_version_flag("-v,--version", [info] {
    std::string text = VersionText(info);
    text.pop_back();  // the parser adds the last line end
    return text;
  });
  // Zero is allowed so that the default command can apply; more than one is not, so at most one
  // command is chosen.
  root->require_subcommand(0, 1);
  DeclareGlobalOptions(*root, line);

  for (const CommandSpec& spec : Commands()) {
    CLI::App* command = root->add_subcommand(std::string(spec.name), std::string(spec.usage));
    // Lets global options follow the subcommand too, as in "run-once --ca-cert x.pem".
    command->fallthrough();
    if (spec.hidden) command->group("");
    DeclareSubcommandOptions(*command, line);
  }
  CLI::App* help = root->add_subcommand(std::string(kHelpCommand),
                                        "show a list of commands or help for one command");
  help->add_option("command", line.help_topic);
  // Unknown words reach the root so they can be answered with suggestions.
  root->allow_extras();
  // Given a filter, get_subcommands lists the declared subcommands; without one, as in
  // ParseCommandLine, it lists those found on the line.
  for (CLI::App* command : root->get_subcommands([](CLI::App*) { return true; }))
    command->allow_extras(false);
  return root;
}

// The pointers borrow from args, which must outlive them and stay unchanged.
std::vector<const char*> ArgvPointers(const std::vector<std::string>& args) {
  std::vector<const char*> pointers;
  for (const auto& arg : args) pointers.push_back(arg.c_str());
  return pointers;
}

// A word such as "--nope" is reported as an undefined flag. Other words get the list of similar
// commands, one per line after a tab, when there are any.
Error UnknownWordError(const std::string& word, const std::string& app_name) {
  if (word.starts_with("-")) return Error("flag provided but not defined: " + word);
  std::string message = "unknown command \"" + word + "\" for \"" + app_name + "\"";
  const std::vector<std::string> suggestions = SuggestCommands(word);
  if (!suggestions.empty()) {
    message += "\n\nDid you mean this?";
    for (const auto& suggestion : suggestions) message += "\n\t" + suggestion;
  }
  return Error(message);
}

// Copies the maps of the chosen command alone. For register both are empty, since
// DeclareSubcommandOptions gives it no switches or values.
Invocation MakeInvocation(const std::string& command, ParsedLine& line) {
  Invocation invocation;
  invocation.command = command;
  invocation.ca_cert = line.ca_cert;
  if (auto found = line.subcommands.find(command); found != line.subcommands.end()) {
    invocation.switches = found->second.switches;
    invocation.values = found->second.values;
  }
  return invocation;
}

Status ShowHelp(CLI::App& root, const std::string& topic, std::ostream& out) {
  if (topic.empty()) {
    // App::help would describe the chosen subcommand, which is `help` itself.
    out << root.get_formatter()->make_help(&root, root.get_name(), CLI::AppFormatMode::Normal);
    return {};
  }
  // The table is searched first because get_subcommand throws for an unknown name. Hidden commands
  // are in the table, so their help can still be asked for by name.
  for (const CommandSpec& spec : Commands()) {
    if (spec.name == topic) {
      out << root.get_subcommand(topic)->help();
      return {};
    }
  }
  return UnknownWordError(topic, root.get_name());
}

bool Visible(const CLI::Option* option) { return !option->get_group().empty(); }

std::vector<FlagSurface> VisibleFlags(const CLI::App& command) {
  std::vector<FlagSurface> flags;
  for (const CLI::Option* option : command.get_options(Visible)) {
    // Positional arguments have no dashed name; their accepted words are reported through
    // ArgumentWords instead.
    if (!option->nonpositional()) continue;
    // A plain flag such as --force expects no items and an option such as --token expects one, so
    // the maximum tells whether a value follows.
    FlagSurface flag{{}, option->get_items_expected_max() > 0};
    for (const std::string& name : option->get_lnames()) flag.names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) flag.names.push_back("-" + name);
    flags.push_back(std::move(flag));
  }
  return flags;
}

std::vector<std::string> ArgumentWords(std::string_view command,
                                       const std::vector<CommandSurface>& visible) {
  // The words that help accepts are the visible commands themselves, so the complete list has to
  // exist before this is called.
  if (command == kHelpCommand) {
    std::vector<std::string> names;
    for (const CommandSurface& other : visible) names.push_back(other.name);
    return names;
  }
  if (command == "completion") return {std::begin(kCompletionShells), std::end(kCompletionShells)};
  return {};
}

}  // namespace

// Built once, on first use. BuildParser makes one subcommand per entry, and RunCommandLine reports
// a command as unavailable unless the handlers hold an action under the same name.
const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"register", "--token eyJhb...", false, kGateValidate},
      {"prepare", "install required dependencies (osquery)", false, ""},
      {"daemon", "run the collector daemon service", false, kGateDaemon},
      {"run-once", "run all queries once and write results to file for testing", false,
       kGateValidateRegistered},
      {"status", "show service status information", false, ""},
      {"stop", "stop the daemon service", false, ""},
      {"system-info", "display system information as JSON", false, kGateEnsureOSQuery},
      {"update", "check for and apply updates", false, ""},
      {"uninstall", "remove the collector service and configuration", false, ""},
      {"uninstall-finalize", "internal: finalize a control-plane-triggered uninstall", true, ""},
      {"service-install",
       "internal: install the service unit without starting it (package postinstall)", true, ""},
      {"restart-service", "internal: restart the service from outside its own process", true, ""},
      {"completion", "print a shell completion script (bash or powershell)", false, ""},
  };
  return commands;
}

Result<ParsedCommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                           const std::string& program, const AppInfo& info,
                                           ProcessOptions options, std::ostream& out,
                                           std::ostream& err) {
  ParsedLine line;
  line.options = std::move(options);
  std::unique_ptr<CLI::App> root = BuildParser(program, info, line);
  const std::vector<const char*> argv = ArgvPointers(args);
  ParsedCommandLine parsed;
  try {
    root->parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::Success& done) {  // help or version was asked for
    // Prints the requested text to out. The invocation stays empty, which tells RunCommandLine
    // that there is nothing to run.
    root->exit(done, out, err);
    parsed.options = std::move(line.options);
    return parsed;
  } catch (const CLI::ParseError& e) {
    return Error(e.what());
  }

  // The root accepts unknown words, so a mistyped command parses without error and selects no
  // subcommand. Without this check such a line would go on to run register. Only the first
  // leftover word is reported.
  if (const auto extras = root->remaining(true); !extras.empty()) {
    return UnknownWordError(extras.front(), root->get_name());
  }
  const auto chosen = root->get_subcommands();
  const std::string command =
      chosen.empty() ? std::string(kDefaultCommand) : chosen.front()->get_name();
  if (command == kHelpCommand) {
    // The help subcommand also leaves the invocation empty, so it ends the same way as --help.
    if (Status shown = ShowHelp(*root, line.help_topic, out); !shown.ok()) return shown.error();
  } else {
    parsed.invocation = MakeInvocation(command, line);
  }
  parsed.options = std::move(line.options);
  parsed.output_dir = std::move(line.output_dir);
  parsed.keep_files = line.keep_files;
  return parsed;
}

CommandLineSurface DescribeCommandLine(const std::string& program, const AppInfo& info) {
  // Serves only as storage for the options to bind to; nothing is parsed into it.
  ParsedLine line;
  const std::unique_ptr<CLI::App> root = BuildParser(program, info, line);
  CommandLineSurface surface{root->get_name(), VisibleFlags(*root), {}};
  for (const CLI::App* command :
       root->get_subcommands([](CLI::App* c) { return !c->get_group().empty(); })) {
    surface.commands.push_back(
        {command->get_name(), command->get_aliases(), VisibleFlags(*command), {}});
  }
  // A second pass, because the words for help are the names of all commands collected above.
  for (CommandSurface& command : surface.commands)
    command.arguments = ArgumentWords(command.name, surface.commands);
  return surface;
}

}  // namespace kelvarin::app

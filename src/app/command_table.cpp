/*
 * Runs a command line against the application's State. RunCommandLine seeds the parser with the
 * state's options and writes the parsed ones back, then calls the root gate, the command's own
 * gate and its action in that order. The first failure is returned and stops the rest.
 */
#include "app/command_table.hpp"

#include <algorithm>

namespace kelvarin::app {

namespace {

// The values are positional and must follow the member order of ProcessOptions; ApplyOptions is
// the reverse and covers the same fields.
ProcessOptions OptionsOf(const State& state) {
  return {state.EnvFile, state.Token, state.EnrollToken, state.Verbose, state.DryRun};
}

void ApplyOptions(ProcessOptions options, State& state) {
  state.EnvFile = std::move(options.env_file);
  state.Token = std::move(options.token);
  state.EnrollToken = std::move(options.enroll_token);
  state.Verbose = options.verbose;
  state.DryRun = options.dry_run;
}

// An unset handler counts as success, so a table without a root gate still runs its commands.
Status RunHandler(const Handler& handler, const Context& ctx, State& state,
                  const Invocation& invocation) {
  return handler ? handler(ctx, state, invocation) : Status();
}

}  // namespace

CommandLineSurface DescribeCommandLine(State& state) {
  return DescribeCommandLine(state.Config->Snapshot().AppName, state.Info);
}

Status RunCommandLine(const Context& ctx, State& state, const std::vector<std::string>& args,
                      const Handlers& handlers, std::ostream& out, std::ostream& err) {
  Result<ParsedCommandLine> parsed = ParseCommandLine(args, state.Config->Snapshot().AppName,
                                                      state.Info, OptionsOf(state), out, err);
  if (!parsed.ok()) return parsed.error();
  ApplyOptions(std::move(parsed->options), state);
  if (!parsed->invocation) return {};  // help or version
  const Invocation& invocation = *parsed->invocation;

  // Done before the gates, so that they already see the overridden state.
  if (invocation.command == "run-once") {
    state.OutputDirOption = parsed->output_dir;
    state.KeepFilesOption = parsed->keep_files;
    state.ApplyCommandLineOverrides();
  }
  if (Status status = RunHandler(handlers.root_gate, ctx, state, invocation); !status.ok())
    return status;

  // The name comes from a subcommand built out of this table or is the default, register, which
  // the table lists, so the search finds an entry and spec can be dereferenced.
  const auto spec = std::find_if(Commands().begin(), Commands().end(), [&](const CommandSpec& c) {
    return c.name == invocation.command;
  });
  if (!spec->gate.empty()) {
    const auto gate = handlers.gates.find(spec->gate);
    if (gate != handlers.gates.end()) {
      if (Status status = RunHandler(gate->second, ctx, state, invocation); !status.ok())
        return status;
    }
  }
  const auto action = handlers.actions.find(invocation.command);
  if (action == handlers.actions.end()) {
    return Error("command \"" + invocation.command + "\" is not available in this build yet");
  }
  return RunHandler(action->second, ctx, state, invocation);
}

}  // namespace kelvarin::app

/*
 * Checks the completion scripts as text, without starting a shell, by cutting them into words and
 * looking for the names that must or must not be there. The surface the scripts are written from
 * is checked separately for which flags take a value. The last two tests cover the command itself:
 * one calls it with a hand-made invocation and reads what it writes to the State's output, the
 * other goes through RunCommandLine to see which shell arguments are accepted.
 */
#include "app/completion.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace kelvarin::app {
namespace {

// The words of a script: what a shell could ever offer from it.
std::set<std::string> ScriptWords(const std::string& script) {
  std::set<std::string> words;
  std::string word;
  // The added space ends the last word; without it, a script whose final character belongs to a
  // word would lose that word.
  for (const char c : script + " ") {
    // The cast is needed because isalnum is undefined for negative char values. Dashes,
    // underscores and dots count as part of a word, so "--env-file" and "KelvarinCollector.exe"
    // stay whole, and "uninstall-finalize" is not mistaken for "uninstall".
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') {
      word += c;
    } else if (!word.empty()) {
      // The exchange stores the word and leaves it empty, so several separators in a row add
      // nothing.
      words.insert(std::exchange(word, std::string()));
    }
  }
  return words;
}

class CompletionScriptTest : public ::testing::Test {
 protected:
  std::unique_ptr<State> state_ =
      State::New(config::NewFromEnvironment({}).config, AppInfo{"0.13.1", "abc", "date", "me"});
  const std::vector<std::string> programs_ = {"kelvarin-collector", "KelvarinCollector.exe"};
};

TEST_F(CompletionScriptTest, EveryShellOffersEveryVisibleCommandAndFlagAndNoHiddenOne) {
  const std::vector<std::string> offered = {"register",
                                            "prepare",
                                            "daemon",
                                            "run-once",
                                            "status",
                                            "stop",
                                            "system-info",
                                            "update",
                                            "uninstall",
                                            "completion",
                                            "help",
                                            "--env-file",
                                            "-e",
                                            "--token",
                                            "-t",
                                            "--enroll-token",
                                            "--ca-cert",
                                            "--help",
                                            "-h",
                                            "--version",
                                            "-v",
                                            "--output-dir",
                                            "-o",
                                            "--keep-files",
                                            "-k",
                                            "--dry-run",
                                            "-n",
                                            "--verbose",
                                            "--check",
                                            "-c",
                                            "--force",
                                            "-f",
                                            "--no-restart",
                                            "--remove-osquery",
                                            "--preserve-state",
                                            "bash",
                                            "powershell",
                                            "KelvarinCollector.exe"};
  // A hidden flag can belong to a visible command: "--from-package-manager" is an option of
  // "uninstall", whose other flags are offered.
  const std::vector<std::string> hidden = {"uninstall-finalize", "service-install",
                                           "restart-service",    "--from-package-manager",
                                           "--command-id",       "--agent-id"};
  const CommandLineSurface surface = DescribeCommandLine(*state_);
  // Going through the list of known shells means a shell added there has to meet the same
  // expectations.
  for (const std::string_view shell : kCompletionShells) {
    Result<std::string> script = CompletionScript(shell, surface, programs_);
    ASSERT_TRUE(script.ok()) << shell;
    // Whole words matter here: a plain text search for "-e" would already succeed inside
    // "--env-file", so a missing short flag would go unnoticed.
    const std::set<std::string> words = ScriptWords(*script);
    for (const std::string& word : offered)
      EXPECT_TRUE(words.contains(word)) << shell << ": " << word;
    for (const std::string& word : hidden)
      EXPECT_FALSE(words.contains(word)) << shell << ": " << word;
  }
}

TEST_F(CompletionScriptTest, TheSurfaceKnowsWhichFlagsTakeAValue) {
  const CommandLineSurface surface = DescribeCommandLine(*state_);
  const auto run_once = std::find_if(surface.commands.begin(), surface.commands.end(),
                                     [](const CommandSurface& c) { return c.name == "run-once"; });
  // Stops the test here if the command is missing, since the end iterator must not be dereferenced
  // below.
  ASSERT_NE(run_once, surface.commands.end());
  std::map<std::string, bool> takes_value;
  // Flags are keyed by their first name, which the expected map takes to be the long form:
  // "--output-dir", not "-o".
  for (const FlagSurface& flag : run_once->flags)
    takes_value[flag.names.front()] = flag.takes_value;
  // Added to the same map, so a global flag with the same first name as a command's flag would
  // replace its entry.
  for (const FlagSurface& flag : surface.global_flags)
    takes_value[flag.names.front()] = flag.takes_value;
  const std::map<std::string, bool> expected = {
      {"--output-dir", true},   {"--keep-files", false}, {"--dry-run", false},
      {"--help", false},        {"--env-file", true},    {"--token", true},
      {"--enroll-token", true}, {"--ca-cert", true},     {"--version", false}};
  // Comparing whole maps also fails on a flag nobody listed, so a new flag of this command or a
  // new global one has to be added above.
  EXPECT_EQ(takes_value, expected);
}

TEST_F(CompletionScriptTest, TheCommandPrintsTheNamedShellsScriptAndRefusesAnUnknownShell) {
  std::ostringstream out;
  // The State keeps only a pointer, so the stream has to live as long as the command may write to
  // it.
  state_->Out = &out;
  // Filled by hand to go around the parser, which refuses an unknown shell; only this way does
  // "fish" reach the command's own check.
  Invocation invocation;
  invocation.command = "completion";
  invocation.values["shell"] = "powershell";
  ASSERT_TRUE(CompletionCommand(Context::Background(), *state_, invocation).ok());
  EXPECT_TRUE(out.str().starts_with("# PowerShell completion for kelvarin-collector"));
  // Each of the two program names is registered with and without ".exe", which makes four.
  EXPECT_NE(out.str().find("-CommandName 'kelvarin-collector', 'kelvarin-collector.exe', "
                           "'KelvarinCollector', 'KelvarinCollector.exe'"),
            std::string::npos)
      << out.str();

  // Emptied so that the last check proves the refused call wrote nothing, not even part of a
  // script.
  out.str("");
  invocation.values["shell"] = "fish";
  const Status refused = CompletionCommand(Context::Background(), *state_, invocation);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "no completion for shell \"fish\": use bash or powershell");
  EXPECT_EQ(out.str(), "");
}

TEST_F(CompletionScriptTest, TheCommandLineTakesOnlyAKnownShell) {
  // No gates are given and the root gate is an empty function, which would throw if called, so the
  // successful run below depends on it being passed over.
  Handlers handlers;
  Invocation seen;
  handlers.actions["completion"] = [&](const Context&, State&, const Invocation& invocation) {
    seen = invocation;
    return Status();
  };
  std::ostringstream out, err;
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "kelvarin-collector");
    return RunCommandLine(Context::Background(), *state_, args, handlers, out, err);
  };
  // The shell is a positional argument, yet it arrives among the named values under "shell", where
  // CompletionCommand looks for it.
  ASSERT_TRUE(run({"completion", "bash"}).ok());
  EXPECT_EQ(seen.values.at("shell"), "bash");
  // The argument is required: leaving it out fails just as an unknown shell does.
  EXPECT_FALSE(run({"completion"}).ok());
  EXPECT_FALSE(run({"completion", "fish"}).ok());
}

}  // namespace
}  // namespace kelvarin::app

// The bash script in a real bash: registered for the program's names, and what it offers at each
// point of a command line.
#include <gtest/gtest.h>

#include "app/completion.hpp"
#include "platform/process.hpp"

namespace kelvarin::app {
namespace {

class BashCompletionTest : public ::testing::Test {
 protected:
  // Sources the script, then runs `commands` in the same shell; standard output.
  std::string InBash(const std::string& commands) const {
    const std::string script = BashCompletion(DescribeCommandLine(*state_),
                                              {"kelvarin-collector", "KelvarinCollector.exe"});
    const platform::ProcessSpec spec("/bin/bash", {"--norc", "-c", script + commands}, {});
    Result<std::string> output = platform::RunProcess(Context::Background(), spec);
    EXPECT_TRUE(output.ok()) << (output.ok() ? "" : output.error().Message());
    return output.ok() ? *output : "";
  }

  // What the completion offers for the words typed, the last one being completed; sorted.
  std::string Offered(const std::string& words) const {
    return InBash("COMP_WORDS=(" + words +
                  "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                  "_kelvarin_collector_complete; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | "
                  "tr '\\n' ' '");
  }

  std::unique_ptr<State> state_ =
      State::New(config::NewFromEnvironment({}).config, AppInfo{"0.13.1", "abc", "date", "me"});
};

TEST_F(BashCompletionTest, IsRegisteredForEveryNameOfTheProgram) {
  EXPECT_EQ(InBash("complete -p kelvarin-collector KelvarinCollector.exe"),
            "complete -o default -F _kelvarin_collector_complete kelvarin-collector\n"
            "complete -o default -F _kelvarin_collector_complete KelvarinCollector.exe\n");
}

TEST_F(BashCompletionTest, OffersWhatTheCommandLineAcceptsAtEachPoint) {
  const std::pair<std::string, std::string> cases[] = {
      {"kelvarin-collector ''",
       "completion daemon help prepare register run-once status stop "
       "system-info uninstall update "},
      {"kelvarin-collector un", "uninstall "},
      {"kelvarin-collector s", "status stop system-info "},
      {"KelvarinCollector.exe --e", "--enroll-token --env-file "},
      {"kelvarin-collector -e status s", "status stop system-info "},  // a flag's value
      {"kelvarin-collector --token abc uninstall --",
       "--ca-cert --enroll-token --env-file "
       "--force --help --preserve-state "
       "--remove-osquery --token --version "},
      {"kelvarin-collector update -",
       "--ca-cert --check --enroll-token --env-file --force "
       "--help --no-restart --token --version -c -e -f -h -t -v "},
      {"kelvarin-collector completion ''", "bash powershell "},
      {"kelvarin-collector help up", "update "},
      {"kelvarin-collector run-once -o ''", " "},  // a directory: the shell's own completion
      {"kelvarin-collector uninstall-finalize --",
       "--ca-cert --enroll-token --env-file --help "
       "--token --version "},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(Offered(typed), expected) << typed;
}

}  // namespace
}  // namespace kelvarin::app

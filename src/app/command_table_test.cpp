/*
 * Drives RunCommandLine with handlers that only note that they ran, so a test reads the routing
 * off the recorded steps. The fixture puts the program name before the arguments, empties both
 * output streams and passes the same State and handlers on each run of a test. Recorded steps and
 * the options stored in the State carry over from one run to the next, so tests that compare them
 * after several runs clear them by hand where it matters.
 */
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/environment.hpp"
#include "support/scoped_env.hpp"

namespace kelvarin::app {
namespace {

// Runs the command line with handlers that record what ran, in order.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables fill the State's tokens when no option does, so a value set on the machine
    // running the tests would otherwise leak into them.
    env_.Unset("KELVARIN_TOKEN").Unset("KELVARIN_ENROLL_TOKEN");
    state_ =
        State::New(config::NewFromEnvironment({}).config, AppInfo{"0.13.1", "abc", "date", "me"});
    handlers_.root_gate = Record("root");
    // The "gate:" and "action:" prefixes keep the two kinds of step apart in the record, whatever
    // names they share.
    for (const auto gate :
         {kGateValidate, kGateValidateRegistered, kGateEnsureOSQuery, kGateDaemon}) {
      handlers_.gates[std::string(gate)] = Record("gate:" + std::string(gate));
    }
    // Taking the names from Commands() gives each command in the table a recording action, so a
    // new command needs no change here.
    for (const CommandSpec& command : Commands()) {
      handlers_.actions[std::string(command.name)] = Record("action:" + std::string(command.name));
    }
  }

  // The step is captured by value because the handler is called long after this returns; the
  // fixture is captured by pointer and must outlive the handler. The empty Status means success,
  // which lets the run go on from the root gate to the command's gate and then to the action.
  Handler Record(std::string step) {
    return [this, step](const Context&, State&, const Invocation& invocation) -> Status {
      steps_.push_back(step);
      last_ = invocation;
      return {};
    };
  }

  // Takes the arguments without the program name: Run({"daemon"}) parses "kelvarin-collector
  // daemon". The streams hold the output of the latest run only, while the recorded steps keep
  // growing.
  Status Run(std::vector<std::string> args) {
    args.insert(args.begin(), "kelvarin-collector");
    out_.str("");
    err_.str("");
    return RunCommandLine(Context::Background(), *state_, args, handlers_, out_, err_);
  }

  testing::ScopedEnv env_;
  std::unique_ptr<State> state_;
  Handlers handlers_;
  std::vector<std::string> steps_;
  // Overwritten by each handler that runs, so after a full run it is what the action received. A
  // run that reaches no handler leaves the previous value in place.
  Invocation last_;
  std::ostringstream out_, err_;
};

// Commands without a gate go straight from the root gate to the action, which is why some rows
// have two steps and others three. Gate names are case-sensitive map keys, as in "gate:validate"
// beside "gate:Daemon".
TEST_F(CommandLineTest, EachCommandRunsRootGateItsGateAndItsAction) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"register", {"root", "gate:validate", "action:register"}},
      {"prepare", {"root", "action:prepare"}},
      {"daemon", {"root", "gate:Daemon", "action:daemon"}},
      {"run-once", {"root", "gate:ValidateRegistered", "action:run-once"}},
      {"status", {"root", "action:status"}},
      {"stop", {"root", "action:stop"}},
      {"system-info", {"root", "gate:EnsureOSQuery", "action:system-info"}},
      {"update", {"root", "action:update"}},
      {"uninstall", {"root", "action:uninstall"}},
      {"service-install", {"root", "action:service-install"}},
      {"restart-service", {"root", "action:restart-service"}},
  };
  for (const auto& [command, expected] : cases) {
    // Without this, the second row would find the three steps of "register" in front of its own.
    steps_.clear();
    const Status status = Run({command});
    ASSERT_TRUE(status.ok()) << command << ": " << status.error().Message();
    EXPECT_EQ(steps_, expected) << command;
  }
}

TEST_F(CommandLineTest, NoSubcommandRunsRegister) {
  ASSERT_TRUE(Run({}).ok());
  EXPECT_EQ(steps_, (std::vector<std::string>{"root", "gate:validate", "action:register"}));
}

TEST_F(CommandLineTest, AFailingGateStopsBeforeTheAction) {
  // The replacement records nothing, so "root" is the only step left to expect, and a recorded
  // "action:run-once" would show that the failure was ignored.
  handlers_.gates[std::string(kGateValidateRegistered)] = [](const Context&, State&,
                                                             const Invocation&) -> Status {
    return Error("collector is not registered");
  };
  const Status status = Run({"run-once"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(), "collector is not registered");
  EXPECT_EQ(steps_, (std::vector<std::string>{"root"}));
}

TEST_F(CommandLineTest, GlobalOptionsAreAcceptedBeforeAndAfterTheCommand) {
  ASSERT_TRUE(Run({"-e", "C:\\kelvarin\\collector.env", "daemon"}).ok());
  EXPECT_EQ(state_->EnvFile, "C:\\kelvarin\\collector.env");
  // Starts the second run from an empty path, so the value checked after it owes nothing to the
  // first.
  state_->EnvFile.clear();
  ASSERT_TRUE(Run({"daemon", "--env-file", "/etc/collector.env", "-t", "tok", "--enroll-token",
                   "enr", "--ca-cert", "ca.pem"})
                  .ok());
  EXPECT_EQ(state_->EnvFile, "/etc/collector.env");
  EXPECT_EQ(state_->Token, "tok");
  EXPECT_EQ(state_->EnrollToken, "enr");
  // The certificate option is read from the invocation the last handler received, unlike the three
  // options above, which land in the State.
  EXPECT_EQ(last_.ca_cert, "ca.pem");
}

TEST_F(CommandLineTest, TokenOptionWinsOverItsEnvironmentVariable) {
  env_.Set("KELVARIN_TOKEN", "from-env").Set("KELVARIN_ENROLL_TOKEN", "enroll-from-env");
  ASSERT_TRUE(Run({"run-once"}).ok());
  EXPECT_EQ(state_->Token, "from-env");
  EXPECT_EQ(state_->EnrollToken, "enroll-from-env");
  // The first run filled the token from the environment. It is emptied while the variable stays
  // set, so option and variable really compete in the next run.
  state_->Token.clear();
  ASSERT_TRUE(Run({"--token", "from-option", "run-once"}).ok());
  EXPECT_EQ(state_->Token, "from-option");
}

// Options end up in three places: dry run and verbose in the State, the output directory and file
// keeping in its configuration, and the rest in the invocation by long name.
TEST_F(CommandLineTest, SubcommandOptionsReachStateConfigAndActions) {
  ASSERT_TRUE(Run({"run-once", "-o", "out-dir", "-k", "-n"}).ok());
  EXPECT_TRUE(state_->DryRun);
  EXPECT_EQ(state_->Config->Snapshot().OutputDir, "out-dir");
  EXPECT_TRUE(state_->Config->Snapshot().KeepIngestedFiles);

  ASSERT_TRUE(Run({"status", "-v"}).ok());
  EXPECT_TRUE(state_->Verbose);

  ASSERT_TRUE(Run({"update", "-c", "--no-restart"}).ok());
  EXPECT_TRUE(last_.switches.at("check"));
  // The lookup throws on a missing key, so this also requires a switch that was not given to be
  // present as false.
  EXPECT_FALSE(last_.switches.at("force"));
  EXPECT_TRUE(last_.switches.at("no-restart"));

  ASSERT_TRUE(Run({"uninstall", "--force", "--preserve-state", "--from-package-manager"}).ok());
  EXPECT_TRUE(last_.switches.at("force"));
  EXPECT_FALSE(last_.switches.at("remove-osquery"));
  EXPECT_TRUE(last_.switches.at("preserve-state"));
  EXPECT_TRUE(last_.switches.at("from-package-manager"));

  ASSERT_TRUE(Run({"uninstall-finalize", "--command-id", "c-1", "--agent-id", "a-1"}).ok());
  EXPECT_EQ(last_.values.at("command-id"), "c-1");
  EXPECT_EQ(last_.values.at("agent-id"), "a-1");
}

// The first two rows each leave out one of the two required ids; the others have an unknown flag,
// an option without its value and an unknown short flag. Even the root gate must not run for them.
TEST_F(CommandLineTest, CommandLineErrorsFailBeforeAnyHandler) {
  const std::vector<std::string> cases[] = {
      {"uninstall-finalize", "--command-id", "c-1"},
      {"uninstall-finalize", "--agent-id", "a-1"},
      {"run-once", "--bogus"},
      {"--enroll-token"},
      {"-x"},
  };
  for (const auto& args : cases) {
    steps_.clear();
    EXPECT_FALSE(Run(args).ok()) << args.front();
    EXPECT_TRUE(steps_.empty()) << args.front();
  }
}

TEST_F(CommandLineTest, MistypedCommandsGetSuggestions) {
  const Status status = Run({"regster"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(
      status.error().Message(),
      "unknown command \"regster\" for \"kelvarin-collector\"\n\nDid you mean this?\n\tregister");
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(SuggestCommands("statsu"), (std::vector<std::string>{"status"}));
  // "stop" is two edits away from "sta"; "status" is three away but begins with it. Below, "stp"
  // is one edit from "stop" and begins neither name, so "status" drops out.
  EXPECT_EQ(SuggestCommands("sta"), (std::vector<std::string>{"status", "stop"}));
  EXPECT_EQ(SuggestCommands("stp"), (std::vector<std::string>{"stop"}));
  EXPECT_TRUE(SuggestCommands("uninstall-finalise").empty()) << "hidden commands are not suggested";
}

TEST_F(CommandLineTest, VersionAndHelpPrintWithoutRunningACommand) {
  // Without a command, -v asks for the version; after "status" the same letter means verbose.
  for (const char* flag : {"-v", "--version"}) {
    ASSERT_TRUE(Run({flag}).ok());
    EXPECT_TRUE(out_.str().starts_with(
        "Version:    0.13.1\nCommit:     abc\nBuilt:      date\nBuilt by:   me\n"))
        << out_.str();
    EXPECT_TRUE(steps_.empty());
  }
  ASSERT_TRUE(Run({"--help"}).ok());
  EXPECT_NE(out_.str().find("run-once"), std::string::npos);
  EXPECT_EQ(out_.str().find("uninstall-finalize"), std::string::npos) << "hidden";
  // Copied because the next run empties the stream it came from.
  const std::string command_list = out_.str();
  ASSERT_TRUE(Run({"help"}).ok());
  EXPECT_EQ(out_.str(), command_list) << "help without a topic lists the commands";
  ASSERT_TRUE(Run({"help", "update"}).ok());
  EXPECT_NE(out_.str().find("--no-restart"), std::string::npos);
  // The steps are not cleared in this test, so this covers the help runs and the version runs
  // alike.
  EXPECT_TRUE(steps_.empty());
}

TEST_F(CommandLineTest, CommandsWithoutAnActionSayTheyAreNotAvailable) {
  // The command still parses, so the error comes from the missing action and differs from the one
  // for an unknown command.
  handlers_.actions.erase("stop");
  const Status status = Run({"stop"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(), "command \"stop\" is not available in this build yet");
}

}  // namespace
}  // namespace kelvarin::app

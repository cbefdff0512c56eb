#include "app/daemon_command.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "config/child_environment.hpp"
#include "footprint/file_system.hpp"
#include "footprint/footprint.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "selfupdate/update_record.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"
#include "support/wait_for_file.hpp"

namespace kelvarin::app {
namespace {

// The restart helper runs detached, with no console: its outcome must be in its log. A failed
// restart that left the service stopped starts it again, and the reason is kept for the next
// instance to report.
TEST(RestartHelperTest, RestartOutcomeIsLoggedAndAFailureKept) {
  const struct {
    std::string name;
    Status answer;       // of every service operation
    bool running_after;  // what the service manager says after the restart
    std::vector<std::string> operations;
    std::vector<std::pair<std::string, std::string>> records;  // message, level
    std::string kept_failure;
  } cases[] = {
      {"restarted",
       Status{},
       true,
       {"RestartService kelvarin-collector"},
       {{"Service restarted", "info"}},
       ""},
      {"failed, still running",
       Error("open service: access denied"),
       true,
       {"RestartService kelvarin-collector"},
       {{"Failed to restart service", "error"}},
       "restart failed: open service: access denied"},
      {"failed and left stopped",
       Error("start: timed out"),
       false,
       {"RestartService kelvarin-collector", "StartService kelvarin-collector"},
       {{"Failed to restart service", "error"},
        {"Service could not be started again after the failed restart", "error"}},
       "restart failed: start: timed out; starting it again failed: start: timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ScratchDir home;
    service::InstallLayout layout;
    layout.home = home.path();
    const testing::TestLogger log = testing::MakeTestLogger();
    daemon::RestartRecord record(
        std::make_shared<footprint::Footprint>(layout, footprint::SystemFileSystem(), log.logger));
    ASSERT_TRUE(record.Note("r1").ok());
    testing::FakeManager manager;
    manager.SetService(true, c.running_after);
    manager.AnswerOperations(c.answer);

    const Status restarted = RestartAndReport(manager, *log.logger, &record);
    EXPECT_EQ(restarted.ok(), c.answer.ok());
    EXPECT_EQ(manager.Operations(), c.operations);
    for (const auto& [message, level] : c.records) {
      const auto records = log.log->WithMessage(message);
      ASSERT_EQ(records.size(), 1U) << message;
      EXPECT_EQ(records[0]["level"], level);
      EXPECT_EQ(records[0]["service"], "kelvarin-collector");
    }
    const Result<std::optional<daemon::PendingRestart>> kept = record.Read();
    ASSERT_TRUE(kept.ok() && kept->has_value());
    EXPECT_EQ(**kept, (daemon::PendingRestart{"r1", c.kept_failure}));
  }
}

// Without an installed service (always so on Linux) the daemon's restart fails in the daemon,
// where the scheduler logs it, instead of in a helper nobody hears.
TEST(RestartHelperTest, NoHelperIsStartedForAServiceThatIsNotInstalled) {
  testing::FakeManager manager;
  const testing::TestLogger log = testing::MakeTestLogger();
  const Status started = StartRestartHelper(
      manager, "kelvarin-collector",
      std::make_shared<footprint::Footprint>(
          service::InstallLayout{}, std::make_shared<testing::MemoryFileSystem>(), log.logger));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().Message(),
            "service \"kelvarin-collector\" is not installed; nothing to restart");
  EXPECT_TRUE(manager.Operations().empty());
}

// While an update waits to be proved, the helper that judges it runs from the previous version,
// the one known to work; otherwise from this executable.
TEST(RestartHelperTest, TheHelperOfAnUnprovedUpdateRunsFromThePreviousVersion) {
  const struct {
    const char* name;
    std::string failure;  // of the recorded update
    bool previous_exists;
    bool from_previous;
  } cases[] = {
      {"update waiting to be proved", "", true, true},
      {"rolled back already", "update to 2.0.0 rolled back: the service stopped", true, false},
      {"previous version gone", "", false, false},
  };
  const std::string previous = "/opt/kelvarin/bin/kelvarin-collector.bak";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TestLogger log = testing::MakeTestLogger();
    auto files = std::make_shared<testing::MemoryFileSystem>();
    files->AddFolder("/opt/kelvarin");
    if (c.previous_exists) files->AddFile(previous, "old build");
    service::InstallLayout layout;
    layout.home = "/opt/kelvarin";
    const auto home = std::make_shared<footprint::Footprint>(layout, files, log.logger);
    ASSERT_TRUE(selfupdate::UpdateRecord(home)
                    .Write({"1.0.0", "2.0.0", "/opt/kelvarin/bin/kelvarin-collector", previous, "",
                            c.failure})
                    .ok());
    const Result<std::string> executable = RestartHelperExecutable(home);
    ASSERT_TRUE(executable.ok()) << executable.error().Message();
    EXPECT_EQ(*executable, c.from_previous ? previous : platform::ExecutablePath().value());
  }
}

// The helper restarts a service and needs no token: it is started detached, out of the service's
// job, with the agent's environment less its secrets. Pointed at the stand-in osquery, the same
// start records what the helper would see.
TEST(RestartHelperTest, TheHelperStartsDetachedWithoutTheSecrets) {
  const testing::ScratchDir scratch;
  const std::string recorded = scratch.File("environment.json");
  const std::string fixture = scratch.File("fixture.json");
  std::ofstream(PathFromUtf8(fixture), std::ios::binary)
      << nlohmann::json{{"default", {{"write_environment_to", recorded}}}}.dump();
  testing::ScopedEnv env;
  env.Set("KELVARIN_FAKE_OSQUERY_FIXTURE", fixture);
  for (const std::string_view secret : config::kSecretEnvironmentKeys) {
    env.Set(std::string(secret), "secret");
  }

  platform::ProcessSpec spec = RestartHelperSpec(testing::BuiltProgram("fake_osqueryi"));
  EXPECT_EQ(spec.args, std::vector<std::string>{"restart-service"});
  EXPECT_TRUE(spec.breakaway);
  EXPECT_FALSE(spec.raw_command_line.has_value());
  spec.args = {"--json", "SELECT 1"};  // what makes the stand-in answer, and so record
  const Status started = platform::StartDetached(spec);
  ASSERT_TRUE(started.ok()) << started.error().Message();
  ASSERT_TRUE(testing::WaitForFile(recorded, std::chrono::seconds(60)));

  const auto recorded_json = nlohmann::json::parse(platform::ReadWholeFile(recorded).value());
  platform::EnvironmentMap seen;  // named as the system matches names
  for (const auto& [name, value] : recorded_json.items()) seen[name] = value.get<std::string>();
  for (const std::string_view secret : config::kSecretEnvironmentKeys) {
    EXPECT_FALSE(seen.contains(secret)) << secret;
  }
  EXPECT_EQ(seen["KELVARIN_FAKE_OSQUERY_FIXTURE"], fixture);
  EXPECT_TRUE(seen.contains("PATH"));
}

}  // namespace
}  // namespace kelvarin::app

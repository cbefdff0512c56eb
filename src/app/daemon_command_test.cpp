#include "app/daemon_command.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "config/child_environment.hpp"
#include "platform/file.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_log.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"
#include "support/wait_for_file.hpp"

namespace kelvarin::app {
namespace {

// The restart helper runs detached, with no console: its outcome must be in its log.
TEST(RestartHelperTest, RestartOutcomeIsLoggedEitherWay) {
  const struct {
    Status answer;
    std::string message;
    std::string level;
  } cases[] = {
      {Status{}, "Service restarted", "info"},
      {Error("open service: access denied"), "Failed to restart service", "error"},
  };
  for (const auto& c : cases) {
    testing::FakeManager manager;
    manager.AnswerOperations(c.answer);
    const testing::TestLogger log = testing::MakeTestLogger();
    const Status restarted = RestartAndReport(manager, *log.logger);
    EXPECT_EQ(restarted.ok(), c.answer.ok());
    EXPECT_EQ(manager.Operations(), std::vector<std::string>{"RestartService kelvarin-collector"});
    const auto records = log.log->WithMessage(c.message);
    ASSERT_EQ(records.size(), 1U) << c.message;
    EXPECT_EQ(records[0]["level"], c.level);
    EXPECT_EQ(records[0]["service"], "kelvarin-collector");
    if (!c.answer.ok()) {
      EXPECT_EQ(records[0]["error"], "open service: access denied");
    }
  }
}

// Without an installed service (always so on Linux) the daemon's restart fails in the daemon,
// where the scheduler logs it, instead of in a helper nobody hears.
TEST(RestartHelperTest, NoHelperIsStartedForAServiceThatIsNotInstalled) {
  testing::FakeManager manager;
  const Status started = StartRestartHelper(manager, "kelvarin-collector");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().Message(),
            "service \"kelvarin-collector\" is not installed; nothing to restart");
  EXPECT_TRUE(manager.Operations().empty());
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

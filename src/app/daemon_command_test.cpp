#include "app/daemon_command.hpp"

#include <gtest/gtest.h>

#include "support/fake_manager.hpp"
#include "support/memory_log.hpp"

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

}  // namespace
}  // namespace kelvarin::app

/*
 * Runs a Checker with a real Updater over in-memory files, a scripted release client and a fake
 * clock, so days of schedule pass without waiting. The schedule runs on a second thread while the
 * test moves the time, waits for that thread to sleep again, and then reads the counters and the
 * log. Calls that must return at once run on the test's own thread.
 */
#include "selfupdate/checker.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <thread>

#include "support/fake_clock.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"
#include "support/scripted_release_client.hpp"

namespace kelvarin::selfupdate {
namespace {

using namespace std::chrono_literals;
using kelvarin::testing::ScriptedReleaseClient;

constexpr char kInstalledAgent[] = "/opt/kelvarin/bin/kelvarin-collector";

// A checker over an installed, running agent at 1.0.0 whose release source offers 1.1.0, run
// on its own thread against a fake clock.
class CheckerTest : public ::testing::Test {
 public:
  void SetUp() override {
    files_->AddFile(kInstalledAgent, std::string(kMinimumBinarySize, 'o'));
    client_->Offer(kelvarin::testing::ReleaseOf("1.1.0"));
    client_->Install(files_, std::string(kMinimumBinarySize, 'n'));
    kelvarin::testing::FakeManager::Paths paths;
    paths.system_binary = kInstalledAgent;
    manager_ = std::make_shared<kelvarin::testing::FakeManager>(paths);
    manager_->SetService(true, true);
  }

  Checker MakeChecker(bool enabled = true, std::string version = "1.0.0") {
    UpdaterSeams seams =
        kelvarin::testing::SeamsOver(client_, files_, log_.logger, clock_, progress_);
    // Counts the restarts and reports success, so no real service is touched. It captures `this`,
    // so a Checker must not outlive the fixture.
    seams.restart = [this](const std::string&) {
      ++restarts_;
      return Status();
    };
    config::SelfUpdateConfig config{enabled, 24, std::string(kAllowedOwner),
                                    std::string(kAllowedRepository), false};
    // The schedule runs on the 24h given here; Checker does not read the 24 in the config.
    return Checker(std::make_shared<Updater>(config, std::move(version), log_.logger, manager_,
                                             std::move(seams)),
                   log_.logger, clock_, 24h);
  }

  // Moves the fake time on by `step` and lets the schedule catch up before the next step.
  void AdvanceTo(Clock::Duration since_start) {
    // `since_start` counts from the start, not from the last call: after 5min - 1s, a call with
    // 5min moves the clock by one second. Successive calls must therefore go up in time.
    clock_->Advance(since_start - elapsed_);
    elapsed_ = since_start;
    clock_->WaitForSleepers(1);
  }

  std::size_t Logged(std::string_view message) const {
    return log_.log->WithMessage(message).size();
  }

  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
  std::ostringstream progress_;  // the copies' progress bars
  std::shared_ptr<kelvarin::testing::MemoryFileSystem> files_ =
      std::make_shared<kelvarin::testing::MemoryFileSystem>();
  std::shared_ptr<ScriptedReleaseClient> client_ = std::make_shared<ScriptedReleaseClient>();
  std::shared_ptr<kelvarin::testing::FakeManager> manager_;
  std::shared_ptr<kelvarin::testing::FakeClock> clock_ =
      std::make_shared<kelvarin::testing::FakeClock>();
  Clock::Duration elapsed_{};
  int restarts_ = 0;
};

TEST_F(CheckerTest, ChecksFiveMinutesInThenOnceAnIntervalAndUpdatesWithARestart) {
  client_->Offer(kelvarin::testing::ReleaseOf("1.0.0"));  // nothing newer at first
  Checker checker = MakeChecker();
  const Context ctx = Context::Background().WithCancel();
  // The thread borrows `checker` and `ctx`, so it must be joined before they go. The checks before
  // the join are EXPECT, since a failed ASSERT would leave early and destroy a joinable
  // std::thread, which ends the program.
  std::thread schedule([&] { checker.StartPeriodicCheck(ctx); });
  // Lets the schedule begin its first sleep at time zero; an earlier advance could shift the times
  // below.
  clock_->WaitForSleepers(1);

  AdvanceTo(5min - 1s);
  EXPECT_EQ(client_->Detections(), 0);
  AdvanceTo(5min);
  EXPECT_EQ(client_->Detections(), 1);
  EXPECT_EQ(Logged("No update available"), 1u);

  client_->FailDetection(Error("unreachable"));
  // Moves the clock by 23 h 55 min, which shows that the interval counts from the start and not
  // from the first check.
  AdvanceTo(24h);
  EXPECT_EQ(client_->Detections(), 2);
  EXPECT_EQ(Logged("Failed to check for updates"), 1u) << "logged, and the schedule goes on";

  client_->Offer(kelvarin::testing::ReleaseOf("1.1.0"));
  AdvanceTo(48h);
  EXPECT_EQ(client_->Detections(), 3) << "the pass applies what it found, without asking again";
  EXPECT_EQ(client_->Targets(), (std::vector<std::string>{kInstalledAgent}));
  EXPECT_EQ(Logged("Update completed successfully"), 1u);
  EXPECT_EQ(restarts_, 1);

  // Wakes the sleeping schedule; without it the join would not return.
  ctx.Cancel();
  schedule.join();
  EXPECT_EQ(Logged("Auto-update checker shutting down"), 1u);
}

TEST_F(CheckerTest, AStopWithinTheFirstFiveMinutesChecksNothing) {
  Checker checker = MakeChecker();
  const Context ctx = Context::Background().WithCancel();
  std::thread schedule([&] { checker.StartPeriodicCheck(ctx); });
  // The advance may come before the thread's first sleep. One or five minutes then remain, so no
  // check is due either way.
  AdvanceTo(4min);
  ctx.Cancel();
  schedule.join();
  EXPECT_EQ(client_->Detections(), 0);
}

TEST_F(CheckerTest, AScheduleThatIsOffReturnsAtOnceWhileAnOrderedUpdateStillApplies) {
  Checker disabled = MakeChecker(/*enabled=*/false);
  // This context is never cancelled, so the test would hang here if the schedule did start.
  disabled.StartPeriodicCheck(Context::Background());
  EXPECT_EQ(Logged("Auto-update is disabled"), 1u);
  EXPECT_EQ(client_->Detections(), 0);
  const UpdateOutcome ordered = disabled.UpdateNow(Context::Background(), /*restart=*/false);
  ASSERT_TRUE(ordered.status.ok());
  EXPECT_TRUE(ordered.result.UpdatePerformed);
  EXPECT_EQ(restarts_, 0) << "the caller restarts";

  MakeChecker(true, "dev").StartPeriodicCheck(Context::Background());
  EXPECT_EQ(Logged("Auto-update disabled for development builds"), 1u);
}

}  // namespace
}  // namespace kelvarin::selfupdate

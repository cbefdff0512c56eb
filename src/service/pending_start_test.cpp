/*
 * Drives PendingStart with a fake clock: a service thread sits in Wait while the test thread steps
 * time and then makes two competing decisions, once in each order. The second decision must leave
 * no trace.
 */
#include "service/pending_start.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_clock.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::service {
namespace {

StatusReport Pending(std::uint32_t checkpoint) {
  return {ServiceState::kStartPending, false, checkpoint, 10000};
}

// The start-up checks run elsewhere; the service's thread reports a rising checkpoint meanwhile
// and learns how the start ended: the first decision counts.
TEST(PendingStartTest, CheckpointsRiseUntilTheStartIsDecidedAndTheFirstDecisionCounts) {
  const kelvarin::testing::TestLogger log = kelvarin::testing::MakeTestLogger();
  // Never run here; only its address is compared with the outcome.
  CollectorService service([](const Context&) { return Status(); }, log.logger,
                           std::make_shared<kelvarin::testing::FakeClock>());
  struct Case {
    const char* name;
    bool hand_over_first;
    PendingStart::Outcome expected;
  };
  for (const Case& test : {Case{"handed over", true, {&service, {}}},
                           Case{"failed", false, {nullptr, {true, kExitStartFailed}}}}) {
    const auto clock = std::make_shared<kelvarin::testing::FakeClock>();
    PendingStart start(clock);
    std::vector<StatusReport> reports;
    PendingStart::Outcome outcome;
    std::thread service_thread([&] {
      outcome = start.Wait([&](const StatusReport& report) { reports.push_back(report); });
    });
    for (int tick = 0; tick < 3; ++tick) {
      // Time moves only once the service thread is asleep, so each advance ends one sleep.
      clock->WaitForSleepers(1);
      clock->Advance(kStartCheckpointInterval);
    }
    // The fourth sleep follows the fourth report (one at the start, three after ticks), so the
    // decision cannot cut the list short.
    clock->WaitForSleepers(1);
    if (test.hand_over_first) {
      start.HandOver(service);
      start.Fail({true, kExitStartFailed});
    } else {
      start.Fail({true, kExitStartFailed});
      start.HandOver(service);
    }
    // The thread writes outcome and reports without a lock; joining makes them readable here.
    service_thread.join();
    EXPECT_EQ(outcome.service, test.expected.service) << test.name;
    EXPECT_EQ(outcome.exit, test.expected.exit) << test.name;
    EXPECT_EQ(reports, (std::vector<StatusReport>{Pending(1), Pending(2), Pending(3), Pending(4)}))
        << test.name;
  }
}

}  // namespace
}  // namespace kelvarin::service

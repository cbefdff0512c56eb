#include "service/collector_service.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/auto_clock.hpp"
#include "support/fake_clock.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::service {
namespace {

constexpr StatusReport kStartPending{ServiceState::kStartPending, false, 0, 0};
constexpr StatusReport kRunning{ServiceState::kRunning, true, 0, 0};

StatusReport StopPending(std::uint32_t checkpoint) {
  return {ServiceState::kStopPending, false, checkpoint, 5000};
}

class CollectorServiceTest : public ::testing::Test {
 protected:
  ServiceExit Execute(CollectorService& service) {
    return service.Execute([this](const StatusReport& report) { reports_.push_back(report); });
  }

  std::vector<StatusReport> reports_;
  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
};

TEST_F(CollectorServiceTest, StopCancelsTheDaemonAndWaitsForItsWindDown) {
  std::atomic<bool> wound_down{false};
  CollectorService service(
      [&](const Context& ctx) {
        ctx.Wait();
        wound_down = true;
        return Status();
      },
      log_.logger, std::make_shared<kelvarin::testing::FakeClock>());
  service.Control({kControlStop, kRunning});
  EXPECT_EQ(Execute(service), ServiceExit{});
  EXPECT_TRUE(wound_down) << "the daemon finished before the service reported it stopped";
  EXPECT_EQ(reports_, (std::vector<StatusReport>{kStartPending, kRunning, StopPending(1)}));
  EXPECT_EQ(log_.log->WithMessage("received stop/shutdown command from SCM").size(), 1u);
}

TEST_F(CollectorServiceTest, ADaemonSlowToStopGetsCheckpointsUntilTheGracePeriodEnds) {
  const Context release = Context::Background();
  auto clock = std::make_shared<kelvarin::testing::AutoAdvanceClock>();
  const Clock::TimePoint start = clock->Now();
  {
    CollectorService service(
        [&](const Context&) {
          release.Wait();
          return Status();
        },
        log_.logger, clock);
    service.Control({kControlShutdown, kRunning});
    EXPECT_EQ(Execute(service), ServiceExit{});
    EXPECT_TRUE(service.DaemonStillRunning());
    EXPECT_EQ(clock->Now() - start, kStopGracePeriod);
    release.Cancel();
  }
  ASSERT_EQ(reports_.size(), 2u + 11u);
  EXPECT_EQ(reports_.back(), StopPending(11));
  EXPECT_EQ(
      log_.log->WithMessage("daemon did not stop in time; stopping the service anyway").size(), 1u);
}

TEST_F(CollectorServiceTest, InterrogationAnswersTheCurrentStatusAndOtherControlsAreLogged) {
  CollectorService service(
      [](const Context& ctx) {
        ctx.Wait();
        return Status();
      },
      log_.logger, std::make_shared<kelvarin::testing::FakeClock>());
  const StatusReport current{ServiceState::kRunning, true, 7, 0};
  service.Control({kControlInterrogate, current});
  service.Control({0x80, kRunning});
  service.Control({kControlStop, kRunning});
  EXPECT_EQ(Execute(service), ServiceExit{});
  EXPECT_EQ(reports_,
            (std::vector<StatusReport>{kStartPending, kRunning, current, StopPending(1)}));
  const auto unexpected = log_.log->WithMessage("unexpected service control command");
  ASSERT_EQ(unexpected.size(), 1u);
  EXPECT_EQ(unexpected[0]["cmd"], 128);
}

TEST_F(CollectorServiceTest, ADaemonEndingByItselfStopsTheServiceWithItsOutcome) {
  struct Case {
    Status result;
    ServiceExit exit;
    std::size_t error_records;
  };
  for (const Case& test :
       {Case{Status(), ServiceExit{}, 0}, Case{Error("no catalogs"), ServiceExit{true, 1}, 1}}) {
    reports_.clear();
    kelvarin::testing::TestLogger log = kelvarin::testing::MakeTestLogger();
    CollectorService service([&](const Context&) { return test.result; }, log.logger,
                             std::make_shared<kelvarin::testing::FakeClock>());
    EXPECT_EQ(Execute(service), test.exit);
    EXPECT_EQ(reports_, (std::vector<StatusReport>{kStartPending, kRunning}));
    EXPECT_EQ(log.log->WithMessage("daemon error").size(), test.error_records);
  }
}

}  // namespace
}  // namespace kelvarin::service

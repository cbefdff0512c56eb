#include "tasks/run_every.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_clock.hpp"

namespace kelvarin::tasks {
namespace {

using std::chrono::minutes;

TEST(RunEveryTest, StepsComeOnePeriodApartUntilTheContextFires) {
  testing::FakeClock clock;
  const Clock::TimePoint start = clock.Now();
  const Context ctx = Context::Background().WithCancel();
  std::vector<Clock::Duration> step_times;
  std::thread loop([&] {
    RunEvery(ctx, clock, minutes(5), [&] { step_times.push_back(clock.Now() - start); });
  });

  clock.WaitForSleepers(1);
  clock.Advance(minutes(4));
  clock.WaitForSleepers(1);
  clock.Advance(minutes(1));  // the first step, one period in
  clock.WaitForSleepers(1);
  clock.Advance(minutes(12));  // two periods passed at once: one step, the missed one dropped
  clock.WaitForSleepers(1);
  ctx.Cancel();
  loop.join();
  EXPECT_EQ(step_times, (std::vector<Clock::Duration>{minutes(5), minutes(17)}));
}

}  // namespace
}  // namespace kelvarin::tasks

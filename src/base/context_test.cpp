/*
 * Checks how cancellation spreads, ends waits and runs callbacks, and how Ticker keeps its
 * schedule. The context tests use the real clock, and real threads where a race matters; the
 * ticker tests run the loop on a second thread and move a fake clock from the test, one step for
 * each sleep of the loop.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.hpp"
#include "support/fake_clock.hpp"

namespace kelvarin {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenButNotParents) {
  const Context root = Context::Background();
  const Context child = root.WithCancel();
  const Context grandchild = child.WithCancel();
  child.Cancel();
  EXPECT_FALSE(root.Done());
  EXPECT_TRUE(child.Done());
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_TRUE(Is(*grandchild.Err(), kErrCanceled));
  EXPECT_EQ(grandchild.Err()->Message(), "context canceled");
  EXPECT_TRUE(root.WithCancel().WithCancel().Err() == std::nullopt);
  EXPECT_TRUE(child.WithCancel().Done()) << "a child of a cancelled context starts cancelled";
}

TEST(ContextTest, DeadlineFiresWithItsOwnError) {
  const Context ctx = Context::Background().WithTimeout(20ms);
  ctx.Wait();
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_TRUE(Is(*ctx.Err(), kErrDeadlineExceeded));
  // Created after the deadline fired, the child takes over the parent's error kind, not
  // kErrCanceled.
  EXPECT_TRUE(Is(*ctx.WithCancel().Err(), kErrDeadlineExceeded));
  const Context longer = ctx.WithTimeout(1h);
  EXPECT_TRUE(longer.Done()) << "a child cannot outlive its parent's deadline";
}

TEST(ContextTest, WaitForReturnsEarlyOnCancel) {
  const Context ctx = Context::Background();
  // The cancel may land before or during the wait; either way WaitFor returns false.
  std::thread canceller([&] { ctx.Cancel(); });
  EXPECT_FALSE(ctx.WaitFor(1h));
  canceller.join();
  EXPECT_TRUE(Context::Background().WaitFor(1ms)) << "an uncancelled wait runs to its end";
}

TEST(ContextTest, OnCancelRunsOnceAndNotAfterUnregistering) {
  const Context ctx = Context::Background();
  std::atomic<int> fired{0};
  std::atomic<int> unregistered_fired{0};
  const Context::Registration kept = ctx.OnCancel([&] { ++fired; });
  {
    // The end of the block destroys the registration, which must take the callback out before the
    // cancel.
    const Context::Registration dropped = ctx.OnCancel([&] { ++unregistered_fired; });
  }
  ctx.Cancel();
  ctx.Cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(unregistered_fired, 0);

  int immediate = 0;
  const Context::Registration late = ctx.OnCancel([&] { ++immediate; });
  EXPECT_EQ(immediate, 1) << "registering on a fired context runs the callback at once";
}

TEST(ContextTest, UnregisteringWaitsForARunningCallback) {
  const Context ctx = Context::Background();
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  // Held by pointer so that another thread can destroy it while the callback runs.
  auto registration = std::make_unique<Context::Registration>(ctx.OnCancel([&] {
    inside = true;
    while (!release) std::this_thread::yield();
    finished = true;
  }));
  std::thread canceller([&] { ctx.Cancel(); });
  while (!inside) std::this_thread::yield();
  std::thread unregister([&] { registration.reset(); });
  release = true;
  unregister.join();
  // reset() has returned by now, which it may do only after the callback has set finished.
  EXPECT_TRUE(finished) << "the registration outlived a callback still running";
  canceller.join();
}

TEST(TickerTest, FirstTickOnePeriodInAndNoDrift) {
  testing::FakeClock clock;
  const Context ctx = Context::Background();
  const auto start = clock.Now();
  Ticker ticker(clock, 5min);
  std::vector<Clock::TimePoint> ticks;
  std::thread loop([&] {
    while (ticker.Wait(ctx)) ticks.push_back(clock.Now());
  });
  for (int i = 0; i < 3; ++i) {
    // Moving the clock before the loop sleeps again could merge two ticks into one.
    clock.WaitForSleepers(1);
    // Ticks are due at 5, 10 and 15 min. The second step ends at 12, so that tick is late, the
    // next stays due at 15, and the third step ends at 17.
    clock.Advance(i == 1 ? 7min : 5min);  // the second tick comes late
  }
  clock.WaitForSleepers(1);
  ctx.Cancel();
  loop.join();
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[0] - start, 5min);
  EXPECT_EQ(ticks[1] - start, 12min);
  EXPECT_EQ(ticks[2] - start, 17min)
      << "the schedule keeps its phase; the late tick is not repeated";
}

TEST(TickerTest, NonPositivePeriodNeverSpins) {
  testing::FakeClock clock;
  const Context ctx = Context::Background();
  Ticker ticker(clock, 0s);
  int ticks = 0;
  std::thread loop([&] {
    while (ticker.Wait(ctx)) ++ticks;
  });
  clock.WaitForSleepers(1);
  // The zero period counts as 1 ms, so this step gives one tick and the next is due at 2 ms.
  clock.Advance(1ms);
  clock.WaitForSleepers(1);
  ctx.Cancel();
  loop.join();
  EXPECT_EQ(ticks, 1);
}

}  // namespace
}  // namespace kelvarin

// A clock that moves only when the test says so; its wall time moves with it. Loops sleeping on it
// wake when Advance passes their wake-up time or their context fires; WaitForSleepers lets the test
// step in lockstep.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

#include "base/clock.hpp"

namespace kelvarin::testing {

// 2026-01-02T03:04:05Z: the wall time at which fake clocks start.
inline constexpr Clock::WallTime kFakeWallStart{std::chrono::seconds(1767323045)};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::hours(24 * 365 * 50)),
                     WallTime wall_start = kFakeWallStart);

  TimePoint Now() const override;
  WallTime WallNow() const override;
  bool SleepUntil(const Context& ctx, TimePoint time) override;

  void Advance(Duration duration);
  // Blocks until `count` threads sleep on this clock towards a time still ahead, so a sleeper
  // that Advance has woken counts again only once it sleeps anew.
  void WaitForSleepers(int count);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  const TimePoint start_;
  const WallTime wall_start_;
  TimePoint now_;
  std::multiset<TimePoint> wake_times_;
};

}  // namespace kelvarin::testing

// A clock that moves only when the test says so. Loops sleeping on it wake when Advance passes
// their wake-up time or their context fires; WaitForSleepers lets the test step in lockstep.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

#include "base/clock.hpp"

namespace kelvarin::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::hours(24 * 365 * 50)));

  TimePoint Now() const override;
  bool SleepUntil(const Context& ctx, TimePoint time) override;

  void Advance(Duration duration);
  // Blocks until `count` threads sleep on this clock towards a time still ahead, so a sleeper
  // that Advance has woken counts again only once it sleeps anew.
  void WaitForSleepers(int count);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_;
  std::multiset<TimePoint> wake_times_;
};

}  // namespace kelvarin::testing

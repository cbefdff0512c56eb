// A clock that moves only when the test says so. Loops sleeping on it wake when Advance passes
// their wake-up time or their context fires; WaitForSleepers lets the test step in lockstep.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/clock.hpp"

namespace kelvarin::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::hours(24 * 365 * 50)));

  TimePoint Now() const override;
  bool SleepUntil(const Context& ctx, TimePoint time) override;

  void Advance(Duration duration);
  // Blocks until `count` threads are sleeping on this clock.
  void WaitForSleepers(int count);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_;
  int sleepers_ = 0;
};

}  // namespace kelvarin::testing

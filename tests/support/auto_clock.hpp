// A fake clock whose sleeps return at once, moving the time forward to their end: for code that
// sleeps on the calling thread, such as retry loops, with every step visible to the test.
#pragma once

#include <mutex>

#include "base/clock.hpp"
#include "support/fake_clock.hpp"

namespace kelvarin::testing {

class AutoAdvanceClock final : public Clock {
 public:
  explicit AutoAdvanceClock(TimePoint start = TimePoint(std::chrono::hours(24 * 365 * 50)))
      : start_(start), now_(start) {}

  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  WallTime WallNow() const override {
    std::lock_guard lock(mutex_);
    return kFakeWallStart + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
  }

  bool SleepUntil(const Context& ctx, TimePoint time) override {
    if (ctx.Done()) return false;
    std::lock_guard lock(mutex_);
    if (time > now_) now_ = time;
    ++sleeps_;
    return true;
  }

  void Advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }

  int Sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  const TimePoint start_;
  TimePoint now_;
  int sleeps_ = 0;
};

}  // namespace kelvarin::testing

#include "support/fake_clock.hpp"

namespace kelvarin::testing {

FakeClock::FakeClock(TimePoint start, WallTime wall_start)
    : start_(start), wall_start_(wall_start), now_(start) {}

Clock::TimePoint FakeClock::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::WallTime FakeClock::WallNow() const {
  std::lock_guard lock(mutex_);
  return wall_start_ + std::chrono::duration_cast<WallTime::duration>(now_ - start_);
}

bool FakeClock::SleepUntil(const Context& ctx, TimePoint time) {
  // The context's cancel wakes this sleeper through the condition variable.
  const Context::Registration wake = ctx.OnCancel([this] {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  const auto entry = wake_times_.insert(time);
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= time || ctx.Done(); });
  wake_times_.erase(entry);
  changed_.notify_all();
  return !ctx.Done();
}

void FakeClock::Advance(Duration duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
  changed_.notify_all();
}

void FakeClock::WaitForSleepers(int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    const auto ahead = std::distance(wake_times_.upper_bound(now_), wake_times_.end());
    return ahead >= count;
  });
}

}  // namespace kelvarin::testing

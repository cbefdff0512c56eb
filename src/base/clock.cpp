/*
 * Waits on the steady clock through a Context, and keeps a ticker's schedule as absolute times so
 * that slow work between ticks does not shift it.
 */
#include "base/clock.hpp"

#include <algorithm>

namespace kelvarin {

bool SystemClock::SleepUntil(const Context& ctx, TimePoint time) {
  const auto remaining = time - Now();
  if (remaining <= Duration::zero()) return !ctx.Done();
  return ctx.WaitFor(remaining);
}

Ticker::Ticker(Clock& clock, Clock::Duration period, Clock::Duration offset)
    : clock_(clock),
      period_(std::max<Clock::Duration>(period, std::chrono::milliseconds(1))),
      next_(clock.Now() + std::max(offset, Clock::Duration::zero()) + period_) {}

bool Ticker::Wait(const Context& ctx) {
  if (!clock_.SleepUntil(ctx, next_)) return false;
  // With a period of 5 and a tick due at 10, waking at 12 moves next_ to 15.
  const auto now = clock_.Now();
  while (next_ <= now) next_ += period_;
  return true;
}

}  // namespace kelvarin

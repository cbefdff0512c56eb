/*
 * Runs the step on the calling thread after each successful Wait, and returns when Wait gives
 * false.
 */
#include "tasks/run_every.hpp"

namespace kelvarin::tasks {

void RunEvery(const Context& ctx, Clock& clock, Clock::Duration period,
              const std::function<void()>& step, Clock::Duration offset) {
  Ticker ticker(clock, period, offset);
  while (ticker.Wait(ctx)) step();
}

}  // namespace kelvarin::tasks

#include "tasks/run_every.hpp"

namespace kelvarin::tasks {

void RunEvery(const Context& ctx, Clock& clock, Clock::Duration period,
              const std::function<void()>& step) {
  Ticker ticker(clock, period);
  while (ticker.Wait(ctx)) step();
}

}  // namespace kelvarin::tasks

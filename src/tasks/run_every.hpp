// The shape of every periodic loop: a step that does what is due at one instant, run every
// period on the injected clock until the context fires. The first step comes one period after
// the start (plus `offset`); steps missed while one ran long are dropped, not caught up.
#pragma once

#include <functional>

#include "base/clock.hpp"
#include "base/context.hpp"

namespace kelvarin::tasks {

void RunEvery(const Context& ctx, Clock& clock, Clock::Duration period,
              const std::function<void()>& step, Clock::Duration offset = Clock::Duration::zero());

}  // namespace kelvarin::tasks

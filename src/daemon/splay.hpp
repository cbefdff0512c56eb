// How far one machine's periodic calls to the backend are shifted, so that a fleet restarted
// together (after an update, a power cut) does not call in the same second: an offset within a
// window of 10 % of the period, at most 5 minutes, fixed by the device's identity so that it is
// the same after every restart and spread evenly over a fleet.
#pragma once

#include <chrono>
#include <string_view>

#include "base/clock.hpp"

namespace kelvarin::daemon {

inline constexpr std::chrono::minutes kMaxSplay{5};

// The offset for the device `device_key` in loops of `period`: in [0, min(period / 10, 5 min)).
Clock::Duration Splay(std::string_view device_key, Clock::Duration period);

}  // namespace kelvarin::daemon

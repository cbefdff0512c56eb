// Checks a configured ticker period before a loop uses it. Nothing in the configuration rejects
// a zero, negative or absurdly long period, yet a loop must never run with one: such a value is
// replaced by the setting's default (from the configuration's table of keys) and a warning is
// logged. Absurd means longer than kMaxLoopPeriod, which also keeps every period far from the
// range where a clock duration overflows. Pure functions, thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/clock.hpp"
#include "logging/logger.hpp"

namespace kelvarin::daemon {

inline constexpr std::chrono::hours kMaxLoopPeriod{24 * 30};

struct PeriodSetting {
  std::string_view key;  // the environment key, naming the setting and its default
  std::int64_t value;    // as configured, in units
  Clock::Duration unit;  // one step of the value: a second, a minute, an hour
};

// `value` units when that lies in (0, kMaxLoopPeriod]; otherwise the key's default, with a
// warning "invalid loop period; using the default" (fields setting, configured, default).
Clock::Duration LoopPeriod(const PeriodSetting& setting, const logging::Logger& logger);

}  // namespace kelvarin::daemon

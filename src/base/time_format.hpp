// Timestamps as text, for a given offset from UTC. Pure functions, thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace kelvarin::timefmt {

using TimePoint = std::chrono::system_clock::time_point;

// 2026-08-07T13:20:51.12+02:00: nanoseconds with trailing zeros dropped (and the point when
// the fraction is zero); Z when the offset is zero.
std::string Rfc3339Nano(TimePoint time, std::chrono::seconds utc_offset);
// 2026-08-07T13:20:51+02:00
std::string Rfc3339(TimePoint time, std::chrono::seconds utc_offset);
// 2026/08/07 13:20:51
std::string SlashDateTime(TimePoint time, std::chrono::seconds utc_offset);

}  // namespace kelvarin::timefmt

// Local wall-clock time as text, using the machine's time zone. Thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace kelvarin::platform {

using TimePoint = std::chrono::system_clock::time_point;

std::chrono::seconds LocalUtcOffset(TimePoint time);
std::string LocalRfc3339Nano(TimePoint time);
std::string LocalRfc3339(TimePoint time);
std::string LocalSlashDateTime(TimePoint time);  // 2026/12/14 23:04:05

}  // namespace kelvarin::platform

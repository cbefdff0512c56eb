#include <windows.h>

#include "platform/local_time.hpp"

namespace kelvarin::platform {

namespace {

// 100-nanosecond intervals between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;

SYSTEMTIME ToSystemTime(TimePoint time) {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
          time.time_since_epoch())
          .count() +
      kUnixEpochAsFileTime;
  ULARGE_INTEGER value{};
  value.QuadPart = static_cast<ULONGLONG>(ticks);
  const FILETIME file_time{value.LowPart, value.HighPart};
  SYSTEMTIME system_time{};
  ::FileTimeToSystemTime(&file_time, &system_time);
  return system_time;
}

long long ToTicks(const SYSTEMTIME& time) {
  FILETIME file_time{};
  ::SystemTimeToFileTime(&time, &file_time);
  ULARGE_INTEGER value{};
  value.LowPart = file_time.dwLowDateTime;
  value.HighPart = file_time.dwHighDateTime;
  return static_cast<long long>(value.QuadPart);
}

}  // namespace

// The system's time zone, as Windows applies it to `time`. The C runtime is not asked: it follows
// a TZ variable when one is set, which on Windows is rarely meant for it (a Unix-style
// TZ=Asia/Kolkata inherited under Wine reads as UTC there).
std::chrono::seconds LocalUtcOffset(TimePoint time) {
  const SYSTEMTIME utc = ToSystemTime(time);
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::chrono::seconds(0);
  return std::chrono::seconds((ToTicks(local) - ToTicks(utc)) / 10000000);
}

}  // namespace kelvarin::platform

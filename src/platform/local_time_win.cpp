#include <time.h>

#include "platform/local_time.hpp"

namespace kelvarin::platform {

std::chrono::seconds LocalUtcOffset(TimePoint time) {
  const time_t seconds = std::chrono::system_clock::to_time_t(time);
  struct tm local {};
  if (::localtime_s(&local, &seconds) != 0) return std::chrono::seconds(0);
  // Reading the local fields back as if they were UTC gives the offset.
  const time_t as_utc = ::_mkgmtime(&local);
  if (as_utc == static_cast<time_t>(-1)) return std::chrono::seconds(0);
  return std::chrono::seconds(as_utc - seconds);
}

}  // namespace kelvarin::platform

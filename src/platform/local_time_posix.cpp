/*
 * Asks the C library for the offset at the given time, in seconds east of UTC; a failed conversion
 * counts as UTC.
 */
#include <time.h>

#include "platform/local_time.hpp"

namespace kelvarin::platform {

std::chrono::seconds LocalUtcOffset(TimePoint time) {
  const time_t seconds = std::chrono::system_clock::to_time_t(time);
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace kelvarin::platform

#include "platform/local_time.hpp"

#include "base/time_format.hpp"

namespace kelvarin::platform {

std::string LocalRfc3339Nano(TimePoint time) {
  return timefmt::Rfc3339Nano(time, LocalUtcOffset(time));
}

std::string LocalRfc3339(TimePoint time) { return timefmt::Rfc3339(time, LocalUtcOffset(time)); }

std::string LocalSlashDateTime(TimePoint time) {
  return timefmt::SlashDateTime(time, LocalUtcOffset(time));
}

}  // namespace kelvarin::platform

/*
 * Holds one finish time per catalog and compares it with the `now` its caller passes in; the table
 * reads no clock itself.
 */
#include "daemon/last_run_table.hpp"

#include <chrono>

namespace kelvarin::daemon {

namespace {

// The longest interval a clock duration can hold; longer ones are never reached.
constexpr std::int64_t kLongestIntervalMinutes =
    std::chrono::duration_cast<std::chrono::minutes>(Clock::WallTime::duration::max()).count();

}  // namespace

bool LastRunTable::IsDue(const std::string& name, std::int64_t interval_minutes,
                         Clock::WallTime now) const {
  const auto found = last_run_.find(name);
  if (found == last_run_.end() || interval_minutes <= 0) return true;
  // Must come before the conversion below, where so many minutes would overflow the clock's
  // duration.
  if (interval_minutes > kLongestIntervalMinutes) return false;
  // With a 30-minute interval, 29:59 after the run is too early and 30:00 is due. A run later than
  // `now` gives a negative difference, so it is not due.
  return now - found->second >= std::chrono::minutes(interval_minutes);
}

bool LastRunTable::MoveFutureRunsTo(Clock::WallTime now) {
  bool moved = false;
  for (auto& [name, finished] : last_run_) {
    // A run that ended exactly at `now` is not in the future and does not count as moved.
    if (finished <= now) continue;
    finished = now;
    moved = true;
  }
  return moved;
}

void LastRunTable::RecordRun(const std::string& name, Clock::WallTime finished) {
  last_run_.insert_or_assign(name, finished);
}

}  // namespace kelvarin::daemon

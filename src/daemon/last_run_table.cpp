#include "daemon/last_run_table.hpp"

#include <chrono>

namespace kelvarin::daemon {

namespace {

// The longest interval a clock duration can hold; longer ones are never reached.
constexpr std::int64_t kLongestIntervalMinutes =
    std::chrono::duration_cast<std::chrono::minutes>(Clock::Duration::max()).count();

}  // namespace

bool LastRunTable::IsDue(const std::string& name, std::int64_t interval_minutes,
                         Clock::TimePoint now) const {
  const auto found = last_run_.find(name);
  if (found == last_run_.end() || interval_minutes <= 0) return true;
  const Clock::Duration elapsed = now - found->second;
  if (interval_minutes > kLongestIntervalMinutes) return false;
  return elapsed >= std::chrono::minutes(interval_minutes);
}

void LastRunTable::RecordRun(const std::string& name, Clock::TimePoint finished) {
  last_run_.insert_or_assign(name, finished);
}

}  // namespace kelvarin::daemon

// The scheduler's memory of when each catalog last ran successfully, and the rule that decides
// whether a catalog is due. In memory only: after a restart every catalog is due at once. Used
// by the scheduler thread alone, so it has no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/clock.hpp"

namespace kelvarin::daemon {

class LastRunTable {
 public:
  // Due when the catalog never ran, when its interval is 0 or negative, or when at least
  // `interval_minutes` have passed since its last successful run (greater-or-equal).
  bool IsDue(const std::string& name, std::int64_t interval_minutes, Clock::TimePoint now) const;
  // Remembers `finished`, the end of a successful run (taken after the run, so an interval of k
  // scheduler periods makes the catalog run at every (k+1)-th tick).
  void RecordRun(const std::string& name, Clock::TimePoint finished);

 private:
  std::map<std::string, Clock::TimePoint> last_run_;
};

}  // namespace kelvarin::daemon

// The scheduler's memory of when each catalog last ran successfully, and the rule that decides
// whether a catalog is due. Wall time, so that it can be kept across restarts (schedule_store.hpp)
// and a machine that slept finds its catalogs overdue. Used by the scheduler thread alone, so it
// has no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/clock.hpp"

namespace kelvarin::daemon {

class LastRunTable {
 public:
  using Runs = std::map<std::string, Clock::WallTime>;

  LastRunTable() = default;
  explicit LastRunTable(Runs runs) : last_run_(std::move(runs)) {}

  // Due when the catalog never ran, when its interval is 0 or negative, or when at least
  // `interval_minutes` have passed since its last successful run (greater-or-equal).
  bool IsDue(const std::string& name, std::int64_t interval_minutes, Clock::WallTime now) const;
  // Last runs later than `now` mean the clock was set back: they are moved to `now`, so their
  // catalogs are due one interval after the step instead of when the clock reaches the old time
  // again. Whether any moved.
  bool MoveFutureRunsTo(Clock::WallTime now);
  // Remembers `finished`, the end of a successful run (taken after the run, so an interval of k
  // scheduler periods makes the catalog run at every (k+1)-th tick).
  void RecordRun(const std::string& name, Clock::WallTime finished);
  const Runs& LastRuns() const { return last_run_; }

 private:
  Runs last_run_;
};

}  // namespace kelvarin::daemon

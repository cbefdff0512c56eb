// Queries killed for a limit: after three kills in a row a query is skipped for a day, so that a
// query that cannot finish within its limits does not burn a machine's CPU on every tick. Kept in
// memory: a restarted agent gives each query its chances again. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"

namespace kelvarin::osquery {

class QueryQuarantine {
 public:
  static constexpr int kKillsInARow = 3;
  static constexpr std::chrono::hours kSkipFor{24};

  // Until when the query is skipped, when it is at `now`.
  std::optional<Clock::WallTime> SkippedUntil(const std::string& query_key,
                                              Clock::WallTime now) const;
  // Notes how a run of the query ended; true when this kill sends it into quarantine.
  bool NoteRun(const std::string& query_key, bool killed_for_limit, Clock::WallTime now);

 private:
  struct Record {
    int kills_in_a_row = 0;
    std::optional<Clock::WallTime> skipped_until;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Record> records_;
};

}  // namespace kelvarin::osquery

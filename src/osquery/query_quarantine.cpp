/*
 * Counts kills in a row per query key and, at the limit, stores an end time that SkippedUntil
 * reads; both methods hold mutex_ while they use records_.
 */
#include "osquery/query_quarantine.hpp"

namespace kelvarin::osquery {

std::optional<Clock::WallTime> QueryQuarantine::SkippedUntil(const std::string& query_key,
                                                             Clock::WallTime now) const {
  std::lock_guard lock(mutex_);
  const auto found = records_.find(query_key);
  if (found == records_.end() || !found->second.skipped_until) return std::nullopt;
  // A clock set back by more than the skip does not stretch it.
  const Clock::WallTime until = *found->second.skipped_until;
  if (now >= until || until - now > kSkipFor) return std::nullopt;
  return until;
}

bool QueryQuarantine::NoteRun(const std::string& query_key, bool killed_for_limit,
                              Clock::WallTime now) {
  std::lock_guard lock(mutex_);
  if (!killed_for_limit) {
    // Any other ending drops the whole record, a pending skip included.
    records_.erase(query_key);
    return false;
  }
  Record& record = records_[query_key];
  record.skipped_until.reset();
  if (++record.kills_in_a_row < kKillsInARow) return false;
  // The count starts afresh, so after the skip it again takes three kills: false, false, true.
  record.kills_in_a_row = 0;
  record.skipped_until = now + kSkipFor;
  return true;
}

}  // namespace kelvarin::osquery

// How often the backend is asked, shared by every copy of one Requester: after an attempt that
// failed (no answer, 429 or a 5xx) no request goes out for a while. A `Retry-After` on a 429 or
// 503 answer sets that while, capped at one hour; otherwise it is a jittered exponential
// back-off that grows with each failure in a row. Any other answer ends the run of failures.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "http/message.hpp"
#include "logging/logger.hpp"

namespace kelvarin::backend {

struct PacingOptions {
  // The back-off after n failures in a row lies in [t/2, t), t = min(max, first * 2^(n-1)).
  Clock::Duration first_backoff = std::chrono::seconds(10);
  Clock::Duration max_backoff = std::chrono::minutes(15);
  // A longer Retry-After is cut to this; up to a tenth more is added so that a fleet told the
  // same moment does not come back in the same second.
  Clock::Duration max_retry_after = std::chrono::hours(1);
  // Uniform in [0, bound), bound > 0; the default is the system's random source.
  std::function<std::uint64_t(std::uint64_t bound)> random{};
  logging::LoggerPtr logger{};  // may be null
};

// 429 and 503: the server asks to be left alone for a while.
bool AsksToWait(int status);

class Pacing {
 public:
  explicit Pacing(PacingOptions options = {});

  // No request may go out before this time (it may lie in the past).
  Clock::TimePoint NotBefore() const;
  // Notes how an attempt that ended at `now` went; a canceled attempt says nothing.
  void Note(const Result<http::Response>& outcome, Clock::TimePoint now, Clock::WallTime wall_now);

 private:
  Clock::Duration Backoff(int failures) const;
  Clock::Duration RetryAfterWait(std::chrono::seconds asked) const;
  Clock::Duration Jitter(Clock::Duration bound) const;

  const PacingOptions options_;
  mutable std::mutex mutex_;
  int failures_in_a_row_ = 0;
  Clock::TimePoint not_before_{};
};

}  // namespace kelvarin::backend

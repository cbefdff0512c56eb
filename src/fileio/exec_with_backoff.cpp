/*
 * Polls a condition until it succeeds or a time limit passes, logging each attempt at debug level.
 * Time is read and spent through the Clock passed in, and the last failure's message ends up in
 * the timeout error.
 */
#include "fileio/exec_with_backoff.hpp"

namespace kelvarin::fileio {

namespace {

constexpr auto kPause = std::chrono::milliseconds(500);

// Rounds down, so 1500 ms is logged as 1.
std::string WholeSeconds(Clock::Duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

}  // namespace

Status ExecWithBackoff(const std::function<Status()>& condition, std::chrono::nanoseconds limit,
                       const std::string& description, const logging::Logger& logger,
                       Clock& clock) {
  logger.Debug()
      .Str("description", description)
      .Msg("waiting for condition to satisfy with " + WholeSeconds(limit) + "s timeout...");
  const Clock::TimePoint start = clock.Now();
  const Clock::TimePoint deadline = start + std::chrono::duration_cast<Clock::Duration>(limit);
  // The pause is not cancellable: callers bound the whole wait by the limit instead.
  const Context never_cancelled = Context::Background();
  // Stays in the final error when the limit is zero or negative, as the loop then never runs.
  std::string last_error = "no attempt was made";
  for (int attempt = 1; clock.Now() < deadline; ++attempt) {
    const Status status = condition();
    if (status.ok()) {
      logger.Debug()
          .Str("description", description)
          .Msg("condition satisfied after " + WholeSeconds(clock.Now() - start) + "s");
      return {};
    }
    last_error = status.error().Message();
    logger.Debug()
        .Err(status.error())
        .Int("retry", attempt)
        .Msg("condition failed with error " + last_error);
    // The pause also follows the last failed attempt. With instant failures and a 2 s limit,
    // attempts start at about 0, 0.5, 1 and 1.5 s.
    clock.SleepFor(never_cancelled, kPause);
  }
  return Error("timed out waiting for " + description + " with error " + last_error);
}

}  // namespace kelvarin::fileio

/*
 * Turns the outcome of each attempt into the earliest time for the next. Note sorts the outcome,
 * counts the failures in a row and chooses between the server's wait and the back-off; nothing
 * here blocks, so callers must heed NotBefore themselves. The count and the time share one mutex.
 * The random source is called while it is held and so must not call back into the same Pacing.
 */
#include "backend/pacing.hpp"

#include <algorithm>
#include <optional>

#include "base/context.hpp"
#include "http/retry.hpp"
#include "http/retry_after.hpp"

namespace kelvarin::backend {

namespace {

// 10 s * 2^7 already passes 15 minutes; larger exponents only risk overflow.
constexpr int kMaxExponent = 16;

// A canceled or expired attempt tells nothing about the backend, so it is not a failure, though it
// has no response either.
bool IsFailure(const Result<http::Response>& outcome) {
  if (!outcome.ok()) {
    return !Is(outcome.error(), kErrCanceled) && !Is(outcome.error(), kErrDeadlineExceeded);
  }
  return outcome->status == 429 || outcome->status >= 500;
}

// Gives nothing for a 500 even if it carries the header; the caller then uses the back-off.
std::optional<std::chrono::seconds> AskedWait(const http::Response& response,
                                              Clock::WallTime wall_now) {
  if (!AsksToWait(response.status)) return std::nullopt;
  const std::string value = response.HeaderValue("Retry-After");
  if (value.empty()) return std::nullopt;
  return http::ParseRetryAfter(value, wall_now);
}

}  // namespace

bool AsksToWait(int status) { return status == 429 || status == 503; }

// The default source is filled in before the options become const, because Jitter calls it without
// a check.
Pacing::Pacing(PacingOptions options)
    : options_([&options] {
        if (!options.random) options.random = http::RetryOptions::SystemRandom();
        return std::move(options);
      }()) {}

Clock::TimePoint Pacing::NotBefore() const {
  std::lock_guard lock(mutex_);
  return not_before_;
}

void Pacing::Note(const Result<http::Response>& outcome, Clock::TimePoint now,
                  Clock::WallTime wall_now) {
  // A good answer ends the run but leaves `not_before_` alone, so a wait already set still runs
  // out.
  if (!IsFailure(outcome)) {
    if (outcome.ok()) {
      std::lock_guard lock(mutex_);
      failures_in_a_row_ = 0;
    }
    return;
  }
  const std::optional<std::chrono::seconds> asked =
      outcome.ok() ? AskedWait(*outcome, wall_now) : std::nullopt;
  Clock::Duration wait{};
  int failures = 0;
  {
    std::lock_guard lock(mutex_);
    failures = ++failures_in_a_row_;
    wait = asked ? RetryAfterWait(*asked) : Backoff(failures);
    // A later, shorter wait never shortens an earlier one: after a wait of 600 s, a failure that
    // asks for 15 s changes nothing.
    not_before_ = std::max(not_before_, now + wait);
  }
  if (options_.logger && wait > Clock::Duration::zero()) {
    // A wait the backend asked for is worth an operator's eye; a back-off repeats the failure
    // the caller already logged.
    auto record = asked ? options_.logger->Warn() : options_.logger->Debug();
    if (outcome.ok()) record.Int("status_code", outcome->status);
    record.Int("failures_in_a_row", failures)
        .Int("wait_seconds", std::chrono::ceil<std::chrono::seconds>(wait).count())
        .Msg(asked ? "the backend asked to wait; holding requests to it"
                   : "backend request failed; backing off before the next one");
  }
}

// With the defaults, failure 1 waits 5 to 10 s and failure 4, with a ceiling of 80 s, 40 to 80 s.
// Failure 8 would reach 1280 s, is cut to 900 s and waits 450 to 900 s.
Clock::Duration Pacing::Backoff(int failures) const {
  const int exponent = std::clamp(failures - 1, 0, kMaxExponent);
  const Clock::Duration ceiling =
      std::min(options_.max_backoff, options_.first_backoff * (1 << exponent));
  return ceiling / 2 + Jitter(ceiling / 2);
}

Clock::Duration Pacing::RetryAfterWait(std::chrono::seconds asked) const {
  // Compared in seconds: a huge value would overflow as a finer duration.
  const Clock::Duration capped =
      asked >= std::chrono::duration_cast<std::chrono::seconds>(options_.max_retry_after)
          ? options_.max_retry_after
          : Clock::Duration(asked);
  // The cap covers the jitter too: 100 s becomes 100 to 110 s, while 7200 s becomes exactly 3600
  // s.
  return std::min(options_.max_retry_after, capped + Jitter(capped / 10));
}

Clock::Duration Pacing::Jitter(Clock::Duration bound) const {
  // The source needs a bound above zero, and a negative one would turn into a huge unsigned
  // number.
  if (bound <= Clock::Duration::zero()) return Clock::Duration::zero();
  return Clock::Duration(static_cast<Clock::Duration::rep>(
      options_.random(static_cast<std::uint64_t>(bound.count()))));
}

}  // namespace kelvarin::backend

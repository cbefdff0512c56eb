/*
 * Limits how often unexpected control codes reach the log. No timer is involved: a summary is
 * written only from a Note that finds the period over, or from Flush.
 */
#include "service/unexpected_controls.hpp"

namespace kelvarin::service {

UnexpectedControls::UnexpectedControls(const logging::Logger& logger, Clock& clock)
    : logger_(logger), clock_(clock) {}

void UnexpectedControls::Note(std::uint32_t code) {
  const Clock::TimePoint now = clock_.Now();
  if (!first_logged_) {
    first_logged_ = true;
    last_record_ = now;
    logger_.Warn()
        .Int("cmd", static_cast<std::int64_t>(code))
        .Msg("unexpected service control command");
    return;
  }
  // Counting comes before the time check, so the summary includes the current code. With 100 codes
  // at once, one at 59 s and one at 60 s, the first is logged and the summary says 101.
  ++unlogged_;
  last_code_ = code;
  if (now - last_record_ >= kUnexpectedControlSummaryPeriod) Summarize(now);
}

void UnexpectedControls::Flush() {
  if (unlogged_ > 0) Summarize(clock_.Now());
}

void UnexpectedControls::Summarize(Clock::TimePoint now) {
  logger_.Warn()
      .Int("count", static_cast<std::int64_t>(unlogged_))
      .Int("last_cmd", static_cast<std::int64_t>(last_code_))
      .Msg("further unexpected service control commands");
  unlogged_ = 0;
  last_record_ = now;
}

}  // namespace kelvarin::service

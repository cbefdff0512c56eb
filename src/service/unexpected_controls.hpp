// The record of control requests the service does not handle (the user-defined codes 128-255
// among them): the first is logged, later ones are counted and summed up at most once a minute,
// so that anyone allowed to send controls cannot flood the Event Log or the log shipper.
// Used by one thread (the service's control loop).
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.hpp"
#include "logging/logger.hpp"

namespace kelvarin::service {

inline constexpr std::chrono::minutes kUnexpectedControlSummaryPeriod{1};

class UnexpectedControls {
 public:
  UnexpectedControls(const logging::Logger& logger, Clock& clock);

  void Note(std::uint32_t code);
  // Logs what is counted and not yet summed up; called as the service stops.
  void Flush();

 private:
  void Summarize(Clock::TimePoint now);

  const logging::Logger& logger_;
  Clock& clock_;
  bool first_logged_ = false;
  std::uint64_t unlogged_ = 0;
  std::uint32_t last_code_ = 0;
  Clock::TimePoint last_record_{};
};

}  // namespace kelvarin::service

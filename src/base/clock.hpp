// Time as a seam: loops read the time and wait through a Clock, so tests drive them with a fake
// clock instead of sleeping. Implementations are thread-safe. Now is monotonic: schedules, waits
// and latencies must not move when someone sets the wall clock. WallNow is the calendar time,
// for what is written down (file names, timestamps, ages of files).
#pragma once

#include <chrono>
#include <cstdint>

#include "base/context.hpp"

namespace kelvarin {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  virtual WallTime WallNow() const = 0;
  // Waits until `time` unless ctx fires first; returns false when it fired.
  virtual bool SleepUntil(const Context& ctx, TimePoint time) = 0;

  bool SleepFor(const Context& ctx, Duration duration) { return SleepUntil(ctx, Now() + duration); }
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() const override { return std::chrono::system_clock::now(); }
  bool SleepUntil(const Context& ctx, TimePoint time) override;
};

// Fires every `period` after its start, without drift; the first tick comes one period in.
class Ticker {
 public:
  // A period below one millisecond is raised to it: a loop must never spin. The first tick comes
  // `offset` plus one period after the construction.
  Ticker(Clock& clock, Clock::Duration period, Clock::Duration offset = Clock::Duration::zero());

  // Waits for the next tick; false when ctx fired. Ticks missed while busy are dropped.
  bool Wait(const Context& ctx);

 private:
  Clock& clock_;
  Clock::Duration period_;
  Clock::TimePoint next_;
};

// Whole milliseconds from `start` to `end`, for latency log fields.
inline std::int64_t MillisecondsBetween(Clock::TimePoint start, Clock::TimePoint end) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

}  // namespace kelvarin

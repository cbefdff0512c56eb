// Local wall-clock time as text, using the machine's time zone. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace kelvarin::platform {

using TimePoint = std::chrono::system_clock::time_point;

std::chrono::seconds LocalUtcOffset(TimePoint time);
std::string LocalRfc3339Nano(TimePoint time);
std::string LocalRfc3339(TimePoint time);
std::string LocalSlashDateTime(TimePoint time);  // 2026/12/14 23:04:05

// Remembers the local offset of the last whole second asked about. Asking the system takes a
// process-wide lock in the C library, which many threads logging at once would queue on; records
// of the same second need it once. Thread-safe; a copy starts empty.
class LocalOffsetCache {
 public:
  LocalOffsetCache() = default;
  LocalOffsetCache(const LocalOffsetCache&) {}
  LocalOffsetCache& operator=(const LocalOffsetCache&) { return *this; }

  std::chrono::seconds OffsetAt(TimePoint time) const;
  std::string Rfc3339(TimePoint time) const;

 private:
  // The second in the high bits, the offset biased to be non-negative in the low ones; the
  // empty value names no second that is cached.
  static constexpr int kOffsetBits = 20;
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  mutable std::atomic<std::uint64_t> last_{kEmpty};
};

}  // namespace kelvarin::platform

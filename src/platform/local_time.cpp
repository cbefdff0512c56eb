/*
 * Formats times with the local offset in force at that moment, and caches the offset per second.
 * The cache packs second and offset into one atomic word, so a reader cannot pair one second with
 * another's offset, and relaxed ordering is enough.
 */
#include "platform/local_time.hpp"

#include "base/time_format.hpp"

namespace kelvarin::platform {

std::string LocalRfc3339Nano(TimePoint time) {
  return timefmt::Rfc3339Nano(time, LocalUtcOffset(time));
}

std::string LocalRfc3339(TimePoint time) { return timefmt::Rfc3339(time, LocalUtcOffset(time)); }

std::string LocalSlashDateTime(TimePoint time) {
  return timefmt::SlashDateTime(time, LocalUtcOffset(time));
}

std::chrono::seconds LocalOffsetCache::OffsetAt(TimePoint time) const {
  constexpr std::int64_t kBias = std::int64_t{1} << (kOffsetBits - 1);  // beyond any real offset
  constexpr std::int64_t kLastCacheableSecond = (std::int64_t{1} << (63 - kOffsetBits)) - 1;
  // Floor, not truncation: half a second before the epoch becomes -1 and is not cached, instead of
  // sharing second 0.
  const std::int64_t second =
      std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  const bool cacheable = second >= 0 && second <= kLastCacheableSecond;
  if (cacheable) {
    const std::uint64_t last = last_.load(std::memory_order_relaxed);
    if (last != kEmpty && static_cast<std::int64_t>(last >> kOffsetBits) == second) {
      const auto biased = static_cast<std::int64_t>(last & ((std::uint64_t{1} << kOffsetBits) - 1));
      return std::chrono::seconds(biased - kBias);
    }
  }
  const std::chrono::seconds offset = LocalUtcOffset(time);
  // The bias is 524288, so an offset of 7200 is stored as 531488 and read back by subtracting.
  // These bounds keep the sum within 20 bits, clear of the second above it.
  if (cacheable && offset.count() > -kBias && offset.count() < kBias) {
    last_.store((static_cast<std::uint64_t>(second) << kOffsetBits) |
                    static_cast<std::uint64_t>(offset.count() + kBias),
                std::memory_order_relaxed);
  }
  return offset;
}

std::string LocalOffsetCache::Rfc3339(TimePoint time) const {
  return timefmt::Rfc3339(time, OffsetAt(time));
}

}  // namespace kelvarin::platform

#include "daemon/splay.hpp"

#include <algorithm>
#include <cstdint>

namespace kelvarin::daemon {

namespace {

// FNV-1a, then the SplitMix64 finaliser: similar keys ("device-1", "device-2") land far apart.
std::uint64_t SpreadHash(std::string_view key) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  hash ^= hash >> 30;
  hash *= 0xbf58476d1ce4e5b9ULL;
  hash ^= hash >> 27;
  hash *= 0x94d049bb133111ebULL;
  hash ^= hash >> 31;
  return hash;
}

}  // namespace

Clock::Duration Splay(std::string_view device_key, Clock::Duration period) {
  const Clock::Duration window =
      std::clamp<Clock::Duration>(period / 10, Clock::Duration::zero(), Clock::Duration(kMaxSplay));
  if (window <= Clock::Duration::zero()) return Clock::Duration::zero();
  // The top 53 bits as a fraction in [0, 1): exact in a double.
  const double fraction = static_cast<double>(SpreadHash(device_key) >> 11) / 9007199254740992.0;
  return std::chrono::duration_cast<Clock::Duration>(
      std::chrono::duration<double, Clock::Duration::period>(window.count() * fraction));
}

}  // namespace kelvarin::daemon

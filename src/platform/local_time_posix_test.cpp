#include <time.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "platform/local_time.hpp"
#include "support/scoped_env.hpp"

namespace kelvarin::platform {
namespace {

using std::chrono::seconds;

// A zone with daylight time that needs no zone files: UTC+1, UTC+2 from the last Sunday of March
// at 02:00 to the last Sunday of October at 03:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// TZ for this test, read again by the C library on the way in and on the way out.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    env_.emplace().Set("TZ", zone);
    ::tzset();
  }
  ~ScopedZone() {
    env_.reset();
    ::tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<testing::ScopedEnv> env_;
};

TimePoint At(std::int64_t unix_seconds, int millis = 0) {
  return TimePoint(seconds(unix_seconds)) + std::chrono::milliseconds(millis);
}

// The cache may answer from its last second only for that very second: a change of offset, in
// either direction of time, must show at once.
TEST(LocalOffsetCacheTest, FollowsTheZoneAcrossDaylightChangesInEitherDirection) {
  const ScopedZone zone(kCentralEurope);
  constexpr std::int64_t kSpringForward = 1774746000;  // 2026-03-29T01:00:00Z
  const struct {
    TimePoint time;
    seconds offset;
  } cases[] = {
      {At(kSpringForward - 1, 0), seconds(3600)},
      {At(kSpringForward - 1, 999), seconds(3600)},
      {At(kSpringForward, 0), seconds(7200)},
      {At(kSpringForward, 500), seconds(7200)},
      {At(kSpringForward - 1, 10), seconds(3600)},
      {At(kSpringForward + 86400), seconds(7200)},
      {At(-86400), seconds(3600)},
      {At(kSpringForward), seconds(7200)},
  };
  const LocalOffsetCache cache;
  for (const auto& c : cases) {
    EXPECT_EQ(cache.OffsetAt(c.time), c.offset) << "at " << c.time.time_since_epoch().count();
    EXPECT_EQ(cache.OffsetAt(c.time), LocalUtcOffset(c.time));
  }
  EXPECT_EQ(cache.Rfc3339(At(kSpringForward)), "2026-03-29T03:00:00+02:00");
}

}  // namespace
}  // namespace kelvarin::platform

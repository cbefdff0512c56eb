#include <windows.h>

#include <stdlib.h>
#include <time.h>

#include <optional>

#include <gtest/gtest.h>

#include "platform/environment.hpp"
#include "platform/local_time.hpp"
#include "support/scoped_env.hpp"

namespace kelvarin::platform {
namespace {

using std::chrono::seconds;

// The system's offset now, from the current zone's bias and whether daylight time is in force.
seconds SystemOffsetNow() {
  TIME_ZONE_INFORMATION zone{};
  const DWORD which = ::GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  return seconds(-bias * 60);
}

// What the C runtime thinks the offset is.
seconds RuntimeOffset(time_t now) {
  struct tm local {};
  EXPECT_EQ(::localtime_s(&local, &now), 0);
  return seconds(::_mkgmtime(&local) - now);
}

// Sets TZ for the C runtime (which reads it on _tzset) and puts the previous value back.
class ScopedRuntimeTz {
 public:
  explicit ScopedRuntimeTz(const std::string& value) {
    env_->Set("TZ", value);
    ::_tzset();
  }
  ~ScopedRuntimeTz() {
    env_.reset();  // the previous value back first, then read by the runtime
    ::_tzset();
  }
  ScopedRuntimeTz(const ScopedRuntimeTz&) = delete;
  ScopedRuntimeTz& operator=(const ScopedRuntimeTz&) = delete;

 private:
  std::optional<testing::ScopedEnv> env_{std::in_place};
};

TEST(LocalTimeWinTest, OffsetIsTheSystemZonesWhateverTZSays) {
  const seconds system = SystemOffsetNow();
  // A TZ the runtime reads as an offset the system does not have: three hours east of UTC
  // unless that is the system's own, then UTC.
  const ScopedRuntimeTz tz(system == seconds(3 * 3600) ? "UTC0" : "KVT-3");
  const auto now = std::chrono::system_clock::now();
  ASSERT_NE(RuntimeOffset(std::chrono::system_clock::to_time_t(now)), system)
      << "TZ must mislead the C runtime for this test to show anything";

  EXPECT_EQ(LocalUtcOffset(now), system);
}

}  // namespace
}  // namespace kelvarin::platform

/*
 * Checks the three timestamp formats against exact strings, with offsets on both sides of UTC and
 * times on both sides of 1970.
 */
#include "base/time_format.hpp"

#include <gtest/gtest.h>

namespace kelvarin {
namespace {

using namespace std::chrono;

TEST(TimeFormatTest, Rfc3339NanoDropsTrailingZeros) {
  // 2026-08-07 12:03:07.12 UTC
  const auto base = sys_days{year{2026} / 8 / 7} + 12h + 3min + 7s;
  // The 1901 row has a negative count since the epoch together with a large offset: 03:04:05 plus
  // 14 hours is 17:04:05 on the same day.
  const std::tuple<system_clock::time_point, seconds, std::string> cases[] = {
      {base + 120ms, 2h, "2026-08-07T14:03:07.12+02:00"},
      {base + 120ms, 0s, "2026-08-07T12:03:07.12Z"},
      {base, -(5h + 30min), "2026-08-07T06:33:07-05:30"},
      {base + nanoseconds(1), 0s, "2026-08-07T12:03:07.000000001Z"},
      {base + 13h, 0s, "2026-08-08T01:03:07Z"},
      {sys_days{year{1901} / 1 / 2} + 3h + 4min + 5s, 14h, "1901-01-02T17:04:05+14:00"},
  };
  for (const auto& [time, offset, text] : cases)
    EXPECT_EQ(timefmt::Rfc3339Nano(time, offset), text);
  EXPECT_EQ(timefmt::Rfc3339(base + 999ms, 1h), "2026-08-07T13:03:07+01:00");
  EXPECT_EQ(timefmt::SlashDateTime(base, -1h), "2026/08/07 11:03:07");
  // The dropped fraction must leave second 59, not round up into 1970.
  EXPECT_EQ(timefmt::Rfc3339(sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s + 500ms, 0s),
            "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace kelvarin

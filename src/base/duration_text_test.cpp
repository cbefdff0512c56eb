/*
 * Runs DurationText over a table with one duration per output form and compares each text exactly.
 */
#include "base/duration_text.hpp"

#include <gtest/gtest.h>

namespace kelvarin {
namespace {

TEST(DurationTextTest, LargestUnitFirstWithoutTrailingZeros) {
  using namespace std::chrono_literals;
  // For 65200ms, 65 whole seconds give 1 minute, and the 5.2s left over makes "1m5.2s".
  const std::pair<std::chrono::nanoseconds, std::string_view> cases[] = {
      {0ns, "0s"},
      {999ns, "999ns"},
      {1500ns, "1.5\xC2\xB5s"},
      {1001ns, "1.001\xC2\xB5s"},
      {350ms, "350ms"},
      {1s, "1s"},
      {1000000001ns, "1.000000001s"},
      {65200ms, "1m5.2s"},
      {2h, "2h0m0s"},
      {3h + 4min + 5s + 6ms, "3h4m5.006s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(DurationText(duration), text);
}

}  // namespace
}  // namespace kelvarin

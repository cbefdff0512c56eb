#include "http/retry_after.hpp"

#include <gtest/gtest.h>

namespace kelvarin::http {
namespace {

using std::chrono::seconds;

TEST(RetryAfterTest, ReadsSecondsAndAllThreeDateFormsAgainstNow) {
  // Thursday, 17 December 2026, 12:00:00 UTC.
  const auto now =
      std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + std::chrono::hours(12);
  struct Case {
    std::string_view value;
    std::optional<seconds> expected;
  };
  const Case cases[] = {
      {"120", seconds(120)},
      {"0", seconds(0)},
      {"  30 ", seconds(30)},
      {"99999999999999999999999", seconds(std::int64_t{1} << 40)},
      {"Thu, 17 Dec 2026 12:01:30 GMT", seconds(90)},
      {"Thursday, 17-Dec-26 13:00:00 GMT", seconds(3600)},
      {"Thu Dec 17 12:00:05 2026", seconds(5)},
      {"Fri Jan  1 00:00:00 2027", seconds(1'252'800)},
      {"Wed, 16 Dec 2026 12:00:00 GMT", seconds(0)},   // already past
      {"Sunday, 06-Nov-94 08:49:37 GMT", seconds(0)},  // 1994, not 2094
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Thu, 17 Dec 2026 12:01:30 UTC", std::nullopt},
      {"Thu, 31 Feb 2026 12:00:00 GMT", std::nullopt},
      {"Thu, 17 Dec 2026 25:00:00 GMT", std::nullopt},
      {"Thu, 17 Dec 2026 12:01:30 GMT trailing", std::nullopt},
      {"Thu, 17 Foo 2026 12:01:30 GMT", std::nullopt},
      {", 17 Dec 2026 12:01:30 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRetryAfter(c.value, now), c.expected) << c.value;
  }
}

}  // namespace
}  // namespace kelvarin::http

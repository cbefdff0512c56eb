/*
 * Runs LoopPeriod over configured values at and around its limits, and checks both the period it
 * returns and the warning it logs. The expected fallbacks, such as 30 minutes for the catalog
 * check, are the defaults in the configuration's table, so a changed default must be changed here
 * too.
 */
#include "daemon/loop_period.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/memory_log.hpp"

namespace kelvarin::daemon {
namespace {

using namespace std::chrono_literals;

TEST(DaemonLoopPeriodTest, ValidPeriodsAreKeptAndOthersFallBackToTheDefault) {
  struct Case {
    const char* what;
    PeriodSetting setting;
    Clock::Duration expected;
    bool warned;
  };
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  // The limit itself is allowed: 60 * 24 * 30 is 43,200 minutes, or 720 hours, and one minute more
  // falls back to the default. kHuge is turned down by comparing it with the limit divided by the
  // unit, so it is never multiplied.
  const Case cases[] = {
      {"catalog check as configured", {"CATALOG_CHECK_INTERVAL_MINUTE", 45, 1min}, 45min, false},
      {"the longest allowed period",
       {"CATALOG_CHECK_INTERVAL_MINUTE", 60 * 24 * 30, 1min},
       kMaxLoopPeriod,
       false},
      {"zero catalog check", {"CATALOG_CHECK_INTERVAL_MINUTE", 0, 1min}, 30min, true},
      {"negative catalog check", {"CATALOG_CHECK_INTERVAL_MINUTE", -1, 1min}, 30min, true},
      {"one minute past the longest",
       {"CATALOG_CHECK_INTERVAL_MINUTE", 60 * 24 * 30 + 1, 1min},
       30min,
       true},
      {"zero ingestion", {"INGEST_INTERVAL_MINUTE", 0, 1min}, 5min, true},
      {"overflowing ingestion", {"INGEST_INTERVAL_MINUTE", kHuge, 1min}, 5min, true},
      {"seconds", {"COMMAND_POLL_INTERVAL_SECONDS", -60, 1s}, 60s, true},
      {"hours", {"FAILED_FILE_CLEANUP_HOURS", 0, 1h}, 6h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto log = kelvarin::testing::MakeTestLogger();
    EXPECT_EQ(LoopPeriod(c.setting, *log.logger), c.expected);
    const auto warnings = log.log->WithMessage("invalid loop period; using the default");
    // An assertion and not an expectation, because warnings[0] is read below and must exist.
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(warnings[0]["level"], "warn");
      EXPECT_EQ(warnings[0]["setting"], c.setting.key);
      EXPECT_EQ(warnings[0]["configured"], c.setting.value);
      // The log holds a plain count of units, so the expected period is divided by its unit: 30min
      // / 1min gives 30.
      EXPECT_EQ(warnings[0]["default"], c.expected / c.setting.unit);
    }
  }
}

}  // namespace
}  // namespace kelvarin::daemon

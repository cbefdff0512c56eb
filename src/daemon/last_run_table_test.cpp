/*
 * Tests the due rule and the repair after a clock set back, using fixed times only, so no result
 * depends on the machine's clock. Each test records runs around one base instant and then asks
 * about moments before, at or after it.
 */
#include "daemon/last_run_table.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kelvarin::daemon {
namespace {

using namespace std::chrono_literals;

const Clock::WallTime kRun = Clock::WallTime(std::chrono::hours(24 * 365 * 56));

TEST(DaemonLastRunTableTest, ACatalogThatNeverRanIsDue) {
  const LastRunTable table;
  // Even the largest interval is due here, because a missing entry is checked before the interval
  // is looked at.
  for (const std::int64_t interval : {std::int64_t{-5}, std::int64_t{0}, std::int64_t{30},
                                      std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(interval);
    EXPECT_TRUE(table.IsDue("inventory", interval, kRun));
  }
}

TEST(DaemonLastRunTableTest, DueRuleAfterARun) {
  struct Case {
    const char* what;
    std::int64_t interval_minutes;
    // Added to the time of the run to give `now`; the -24h case thus asks a day before the
    // recorded run.
    Clock::Duration elapsed;
    bool due;
  };
  const Case cases[] = {
      {"zero interval, at once", 0, 0s, true},
      {"negative interval, at once", -10, 0s, true},
      {"one second short", 30, 30min - 1s, false},
      {"exactly the interval", 30, 30min, true},
      {"past the interval", 30, 45min, true},
      {"a long interval not reached", 60 * 24, 23h, false},
      {"an interval no clock can reach", std::numeric_limits<std::int64_t>::max(), 24h * 365,
       false},
      {"a run the clock has not reached yet", 30, -24h, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LastRunTable table;
    table.RecordRun("inventory", kRun);
    EXPECT_EQ(table.IsDue("inventory", c.interval_minutes, kRun + c.elapsed), c.due);
  }
}

TEST(DaemonLastRunTableTest, EntriesAreKeptPerCatalogAndReplacedByTheLatestRun) {
  LastRunTable table;
  table.RecordRun("a", kRun);
  EXPECT_TRUE(table.IsDue("b", 30, kRun)) << "another catalog has no entry";
  table.RecordRun("a", kRun + 20min);
  // Only 10 minutes have passed since the second run at +20; at +50 the full 30 have.
  EXPECT_FALSE(table.IsDue("a", 30, kRun + 30min)) << "measured from the latest run";
  EXPECT_TRUE(table.IsDue("a", 30, kRun + 50min));
}

TEST(DaemonLastRunTableTest, RunsAfterAClockSetBackCountFromTheStep) {
  LastRunTable table;
  table.RecordRun("a", kRun);
  // Two hours before kRun is still 22 hours after the step, so both entries lie in the future and
  // both move.
  table.RecordRun("b", kRun - 2h);
  const Clock::WallTime step = kRun - 24h;
  EXPECT_TRUE(table.MoveFutureRunsTo(step));
  EXPECT_EQ(table.LastRuns(), (LastRunTable::Runs{{"a", step}, {"b", step}}));
  EXPECT_FALSE(table.IsDue("a", 60, step + 59min));
  EXPECT_TRUE(table.IsDue("a", 60, step + 60min)) << "one interval after the step";
  // The entries now equal the step, and only later ones are moved.
  EXPECT_FALSE(table.MoveFutureRunsTo(step)) << "nothing left in the future";
}

}  // namespace
}  // namespace kelvarin::daemon

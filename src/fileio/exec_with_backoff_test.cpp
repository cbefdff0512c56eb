/*
 * Checks how often ExecWithBackoff calls its condition, what it returns and what it logs, with a
 * test clock and a captured log handed in. Each test counts the calls in a local variable that the
 * condition captures by reference, then compares that count with the limit and the logged times.
 */
#include "fileio/exec_with_backoff.hpp"

#include <gtest/gtest.h>

#include "support/auto_clock.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::fileio {
namespace {

using namespace std::chrono_literals;

TEST(ExecWithBackoffTest, SucceedsAtOnce) {
  testing::AutoAdvanceClock clock;
  const auto log = testing::MakeTestLogger();
  int attempts = 0;
  const Status status = ExecWithBackoff(
      [&] {
        ++attempts;
        return Status();
      },
      30s, "binary copy to complete", *log.logger, clock);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(log.log->WithMessage("condition satisfied after 0s").size(), 1u);
  EXPECT_EQ(log.log->WithMessage("waiting for condition to satisfy with 30s timeout...").size(),
            1u);
}

TEST(ExecWithBackoffTest, RetriesEveryHalfSecondUntilTheLimit) {
  testing::AutoAdvanceClock clock;
  const auto log = testing::MakeTestLogger();
  int attempts = 0;
  const Status status = ExecWithBackoff(
      [&] { return Status(Error("attempt " + std::to_string(++attempts) + " failed")); }, 30s,
      "service to restart", *log.logger, clock);
  ASSERT_FALSE(status.ok());
  // One attempt each half second within 30s makes 30 / 0.5 = 60. The counter is part of the error
  // text, so the checks below also prove that the last attempt's error is the one reported.
  EXPECT_EQ(attempts, 60);
  EXPECT_EQ(status.error().Message(),
            "timed out waiting for service to restart with error attempt 60 failed");
  const auto retries = log.log->WithMessage("condition failed with error attempt 60 failed");
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0]["retry"], 60);
}

TEST(ExecWithBackoffTest, SucceedsAfterFailures) {
  testing::AutoAdvanceClock clock;
  const auto log = testing::MakeTestLogger();
  int attempts = 0;
  const Status status =
      ExecWithBackoff([&] { return ++attempts < 5 ? Status(Error("not yet")) : Status(); }, 30s,
                      "x", *log.logger, clock);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(attempts, 5);
  // Four failures come before the fifth call succeeds, and four waits of half a second make the
  // 2s.
  EXPECT_EQ(log.log->WithMessage("condition satisfied after 2s").size(), 1u);
}

}  // namespace
}  // namespace kelvarin::fileio

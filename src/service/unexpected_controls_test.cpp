#include "service/unexpected_controls.hpp"

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::service {
namespace {

using namespace std::chrono_literals;

// A flood of user-defined controls: the first is logged, then one summary a minute at most,
// and what is left is summed up when the service stops.
TEST(UnexpectedControlsTest, AFloodLogsTheFirstAndThenAtMostOneSummaryAMinute) {
  const kelvarin::testing::TestLogger log = kelvarin::testing::MakeTestLogger();
  kelvarin::testing::FakeClock clock;
  UnexpectedControls controls(*log.logger, clock);
  for (std::uint32_t code = 128; code < 228; ++code) controls.Note(code);  // one burst
  clock.Advance(59s);
  controls.Note(240);
  EXPECT_EQ(log.log->Records().size(), 1u) << "within the first minute only the first";
  clock.Advance(1s);
  controls.Note(255);
  clock.Advance(10s);
  controls.Note(129);
  controls.Flush();
  controls.Flush();

  const auto first = log.log->WithMessage("unexpected service control command");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["cmd"], 128);
  EXPECT_EQ(first[0]["level"], "warn");
  const auto summaries = log.log->WithMessage("further unexpected service control commands");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0]["count"], 101);
  EXPECT_EQ(summaries[0]["last_cmd"], 255);
  EXPECT_EQ(summaries[1]["count"], 1) << "the rest, at the stop";
  EXPECT_EQ(summaries[1]["last_cmd"], 129);
}

}  // namespace
}  // namespace kelvarin::service

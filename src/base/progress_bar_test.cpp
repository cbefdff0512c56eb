/*
 * Tests the drawn text byte for byte on a string stream, with a clock that moves only when a test
 * adds to now_. That makes the redraw interval testable without sleeping.
 */
#include "base/progress_bar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace kelvarin {
namespace {

using namespace std::chrono_literals;

// Each draw begins with one carriage return, so counting them counts draws.
std::size_t Draws(const std::string& out) { return std::count(out.begin(), out.end(), '\r'); }

class ProgressBarTest : public ::testing::Test {
 protected:
  ProgressBar::Now Clock() {
    // The lambda reads now_ at each call, so a bar already built sees later changes.
    return [this] { return now_; };
  }

  std::ostringstream out_;
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(ProgressBarTest, RedrawsAtMostEvery65Milliseconds) {
  ProgressBar bar(2048, "Installing kelvarin-collector...", out_, Clock());
  ASSERT_TRUE(bar.Add(512).ok());
  EXPECT_EQ(Draws(out_.str()), 1u) << "the first update draws";
  // At 64 ms the draw is dropped, but the 512 bytes still count.
  now_ += 64ms;
  ASSERT_TRUE(bar.Add(512).ok());
  EXPECT_EQ(Draws(out_.str()), 1u) << "too soon";
  // Exactly 65 ms after the first draw is enough, because the bar skips only shorter gaps.
  now_ += 1ms;
  ASSERT_TRUE(bar.Add(512).ok());
  EXPECT_EQ(Draws(out_.str()), 2u);
  // Three updates make 1536 of 2048, or 75%; 22.5 cells are cut to 22.
  EXPECT_TRUE(out_.str().ends_with(
      "\rInstalling kelvarin-collector...  75% [======================        ] 1.5 KB / 2.0 KB"))
      << out_.str();
}

TEST_F(ProgressBarTest, FinishDrawsWhatWasDoneAndEndsTheLine) {
  // Fractions are cut, not rounded: 510 of 1000 gives 15.3 cells and shows 15, and 10 of 1000
  // shows 1% with an empty bar.
  const struct {
    std::uint64_t done;
    std::string last_line;
  } cases[] = {
      {1000, "\rcopy 100% [==============================] 1000 B / 1000 B\n"},
      {510, "\rcopy  51% [===============               ] 510 B / 1000 B\n"},
      {10, "\rcopy   1% [                              ] 10 B / 1000 B\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    ProgressBar bar(1000, "copy", out, Clock());
    ASSERT_TRUE(bar.Add(c.done).ok());
    ASSERT_TRUE(bar.Finish().ok());
    EXPECT_TRUE(out.str().ends_with(c.last_line)) << out.str();
    EXPECT_FALSE(bar.Add(1).ok());
    EXPECT_FALSE(bar.Finish().ok());
  }
}

TEST_F(ProgressBarTest, ASpinnerStandsInForAnUnknownTotal) {
  ProgressBar bar(std::nullopt, "download", out_, Clock());
  ASSERT_TRUE(bar.Add(100).ok());
  now_ += 65ms;
  ASSERT_TRUE(bar.Add(100).ok());
  // The spinner advances before each draw, so the first frame is the second character of the
  // cycle.
  EXPECT_EQ(out_.str(), "\rdownload / 100 B\rdownload - 200 B");
  bar.SetTotal(400);
  now_ += 65ms;
  // SetPosition replaces the 200 bytes added so far instead of adding to them.
  ASSERT_TRUE(bar.SetPosition(300).ok());
  EXPECT_TRUE(out_.str().ends_with(" 75% [======================        ] 300 B / 400 B"))
      << out_.str();
}

TEST(FormatBytesTest, Units) {
  // 1048575 stays in KB because one integer division leaves 1023, yet its fraction rounds up to
  // 1024.0.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},       {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
      {5LL << 40, "5.0 TB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatBytes(bytes), text) << bytes;
}

}  // namespace
}  // namespace kelvarin

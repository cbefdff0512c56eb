/*
 * Feeds byte counts to a DownloadProgress and reads what a real ProgressBar writes to a string
 * stream. The bar and the progress object share one fake clock, so each test decides exactly how
 * much time lies between two reports.
 */
#include "installer/download_progress.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_clock.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::installer {
namespace {

using namespace std::chrono_literals;

TEST(DownloadProgressTest, MovesTheBarAtMostEveryIntervalAndTakesTheDeclaredTotal) {
  testing::FakeClock clock;
  std::ostringstream screen;
  ProgressBar bar(std::nullopt, "Downloading Windows Dependencies...", screen,
                  [&clock] { return clock.Now(); });
  const testing::TestLogger log = testing::MakeTestLogger();
  DownloadProgress progress(bar, clock, *log.logger);

  progress.Update(1024, std::nullopt);
  EXPECT_NE(screen.str().find("1.0 KB"), std::string::npos) << "the first report shows at once";
  clock.Advance(199ms);
  // The total is taken over at once, but at 199 ms nothing is drawn; the extra millisecond below
  // completes the interval.
  progress.Update(4096, 8192);
  EXPECT_EQ(screen.str().find("4.0 KB"), std::string::npos) << "too soon after the last one";
  clock.Advance(1ms);
  progress.Update(4096, 8192);
  EXPECT_NE(screen.str().find("4.0 KB / 8.0 KB"), std::string::npos) << screen.str();

  // Ending the bar early makes its next move fail. The clock then has to pass a full interval, or
  // Update would return before it reaches the bar and nothing would be logged.
  ASSERT_TRUE(bar.Finish().ok());
  clock.Advance(200ms);
  progress.Update(8192, 8192);
  EXPECT_EQ(log.log->WithMessage("failed to update progress bar").size(), 1u)
      << "a failing bar is logged and the download goes on";
}

TEST(DownloadProgressTest, TheLastLineShowsWhatWasReceived) {
  // With a total, 4096 of 8192 bytes fills half the bar; without one, only the amount is shown.
  const struct {
    const char* name;
    std::optional<std::uint64_t> total;
    std::string last_line;
  } cases[] = {
      {"cut off halfway", 8192,
       "\rDownloading...  50% [===============               ] 4.0 KB / 8.0 KB\n"},
      {"no declared length", std::nullopt, " 4.0 KB\n"},
  };
  for (const auto& c : cases) {
    testing::FakeClock clock;
    std::ostringstream screen;
    ProgressBar bar(std::nullopt, "Downloading...", screen, [&clock] { return clock.Now(); });
    const testing::TestLogger log = testing::MakeTestLogger();
    DownloadProgress progress(bar, clock, *log.logger);

    progress.Update(1024, c.total);
    clock.Advance(10ms);
    progress.Update(4096, c.total);  // too soon to draw; then the answer ends
    progress.Finish();
    // Only the end is compared, as the stream also holds the earlier draw at 1024 bytes.
    EXPECT_TRUE(screen.str().ends_with(c.last_line)) << c.name << ": " << screen.str();
    EXPECT_TRUE(log.log->Records().empty()) << c.name;
  }
}

}  // namespace
}  // namespace kelvarin::installer

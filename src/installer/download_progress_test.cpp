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
  progress.Update(4096, 8192);
  EXPECT_EQ(screen.str().find("4.0 KB"), std::string::npos) << "too soon after the last one";
  clock.Advance(1ms);
  progress.Update(4096, 8192);
  EXPECT_NE(screen.str().find("4.0 KB / 8.0 KB"), std::string::npos) << screen.str();

  ASSERT_TRUE(bar.Finish().ok());
  clock.Advance(200ms);
  progress.Update(8192, 8192);
  EXPECT_EQ(log.log->WithMessage("failed to update progress bar").size(), 1u)
      << "a failing bar is logged and the download goes on";
}

}  // namespace
}  // namespace kelvarin::installer

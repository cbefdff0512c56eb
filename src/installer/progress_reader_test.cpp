/*
 * Takes one reader through a fixed script of results, with the bar drawing into a string stream
 * and its clock standing still so that time plays no part.
 */
#include "installer/progress_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kelvarin::installer {
namespace {

TEST(ProgressReaderTest, PassesCountsAndErrorsOnAndReportsAFailingBarWithTheCount) {
  std::ostringstream screen;
  ProgressBar bar(10, "Extracting archive...", screen,
                  [] { return std::chrono::steady_clock::time_point(); });
  std::vector<Result<std::size_t>> script = {std::size_t{4}, std::size_t{0},
                                             Error("zip: checksum error"), std::size_t{3}};
  std::size_t next = 0;
  // Each call uses up one entry, so the reads below must follow the script: 4 bytes, the end, an
  // error, 3 bytes.
  ProgressReader reader([&](std::span<char>) { return script[next++]; }, bar);
  char buffer[8];

  ReadOutcome read = reader.Read(buffer);
  EXPECT_EQ(read.count, 4u);
  EXPECT_FALSE(read.error.has_value());
  read = reader.Read(buffer);
  EXPECT_EQ(read.count, 0u);
  EXPECT_FALSE(read.error.has_value());
  read = reader.Read(buffer);
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.error->Message(), "zip: checksum error");

  // A finished bar refuses more progress, so the last read succeeds inside but fails at the bar.
  ASSERT_TRUE(bar.Finish().ok());
  read = reader.Read(buffer);
  EXPECT_EQ(read.count, 3u) << "the bytes read stay counted";
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.error->Message(), "progress bar already finished");
}

}  // namespace
}  // namespace kelvarin::installer

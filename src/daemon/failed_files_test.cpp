#include "daemon/failed_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/glob.hpp"
#include "base/path.hpp"
#include "support/memory_log.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::daemon {
namespace {

TEST(FailedFilesTest, ThePatternFollowsTheBatchGlob) {
  const std::pair<const char*, const char*> cases[] = {
      {"*.json", "*_failed"},
      {"batch-*.json", "batch-*_failed"},
      {"*.json.*.json", "*_failed.*.json"},
      {"*.txt", "*.txt"},
  };
  for (const auto& [glob, pattern] : cases) EXPECT_EQ(FailedFilePattern(glob), pattern) << glob;
}

TEST(FailedFilesTest, AMalformedPatternIsTheOnlyErrorAndRemovesNothing) {
  kelvarin::testing::ScratchDir dir;
  const std::string failed = dir.File("a_failed");
  std::ofstream(PathFromUtf8(failed)) << "{}";
  const auto log = kelvarin::testing::MakeTestLogger();
  const Clock::WallTime later = std::chrono::system_clock::now() + std::chrono::hours(100);

  const Status malformed =
      RemoveOldFailedFiles({dir.path(), "[*.json", std::chrono::hours(6), later}, *log.logger);
  ASSERT_FALSE(malformed.ok());
  EXPECT_TRUE(Is(malformed.error(), glob::kErrBadPattern));
  EXPECT_TRUE(PathExists(failed));

  EXPECT_TRUE(RemoveOldFailedFiles({dir.File("missing"), "*.json", std::chrono::hours(6), later},
                                   *log.logger)
                  .ok());
  EXPECT_TRUE(
      RemoveOldFailedFiles({dir.path(), "*.json", std::chrono::hours(6), later}, *log.logger).ok());
  EXPECT_FALSE(PathExists(failed));
}

}  // namespace
}  // namespace kelvarin::daemon

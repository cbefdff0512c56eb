/*
 * Checks how the failed-file pattern and the age limit are derived, then runs the sweep on real
 * files in scratch folders. The sweep tests write fresh files and pass a `now` 100 hours ahead of
 * the system clock, so with a 6-hour limit everything they create already counts as old. Whatever
 * outlives a sweep therefore does so because of its name, its kind or a rejected pattern, not
 * because of its age.
 */
#include "daemon/failed_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "base/glob.hpp"
#include "base/path.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "support/memory_log.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::daemon {
namespace {

TEST(FailedFilesTest, ThePatternFollowsTheBatchGlob) {
  // Only the first "*.json" is turned: "*.json.*.json" keeps its second one, while "*.txt" has
  // none and comes back as it was.
  const std::pair<const char*, const char*> cases[] = {
      {"*.json", "*_failed"},
      {"batch-*.json", "batch-*_failed"},
      {"*.json.*.json", "*_failed.*.json"},
      {"*.txt", "*.txt"},
  };
  for (const auto& [glob, pattern] : cases) EXPECT_EQ(FailedFilePattern(glob), pattern) << glob;
}

// Only the sweep's period is a loop's; the age limit is the configured hours, even above the
// longest loop period.
TEST(FailedFilesTest, TheAgeLimitIsTheConfiguredHours) {
  // 721 hours is one more than the 720 of kMaxLoopPeriod, so it shows that the loop limit does not
  // apply here. The largest int64 is cut to a century, 876,000 hours, without a warning; 0 and -3
  // each give the default of 6 hours and one warning.
  const struct {
    std::int64_t hours;
    Clock::Duration age;
    std::size_t warnings;
  } cases[] = {
      {6, std::chrono::hours(6), 0},
      {721, std::chrono::hours(721), 0},
      {24 * 365 * 2, std::chrono::hours(24 * 365 * 2), 0},
      {std::numeric_limits<std::int64_t>::max(), std::chrono::hours(24 * 365 * 100), 0},
      {0, std::chrono::hours(6), 1},
      {-3, std::chrono::hours(6), 1},
  };
  for (const auto& c : cases) {
    const kelvarin::testing::TestLogger log = kelvarin::testing::MakeTestLogger();
    EXPECT_EQ(FailedFileMaxAge(c.hours, *log.logger), c.age) << c.hours;
    EXPECT_EQ(log.log->WithMessage("invalid loop period; using the default").size(), c.warnings)
        << c.hours;
  }
}

// A pattern of "*" (it can be set remotely) still removes only old failed result files the
// agent made: not pending results, journals, partial files, other files, folders or links.
TEST(FailedFilesTest, OnlyFailedResultFilesAreRemovedWhateverThePattern) {
  const kelvarin::testing::ScratchDir dir;
  // The link's target lies in a second folder that is never swept, so it could only be lost
  // through the link.
  const kelvarin::testing::ScratchDir outside;
  const std::string target = outside.File("precious.json_failed");
  std::ofstream(PathFromUtf8(target)) << "keep";
  // The flag tells whether the file must be gone afterwards. "other_failed" matches "*_failed" and
  // still stays, because its name does not end in ".json_failed".
  const std::pair<std::string, bool> files[] = {
      {"inventory_1.json_failed", true},
      {"inventory_2.json", false},
      {"pending_uploads.0a.journal", false},
      {"inventory_3.json.partial", false},
      {"notes.txt", false},
      {"other_failed", false},
  };
  for (const auto& [name, removed] : files) std::ofstream(PathFromUtf8(dir.File(name))) << "{}";
  std::filesystem::create_directory(PathFromUtf8(dir.File("folder.json_failed")));
  // Wine cannot tell a link to a file from the file (and deletes the target): links on POSIX.
  std::error_code no_links = std::make_error_code(std::errc::not_supported);
  if (platform::OperatingSystemName() != "windows") {
    // On success this clears no_links, which began as an error; where no link is made, the error
    // stays and the link checks at the end are skipped.
    std::filesystem::create_symlink(PathFromUtf8(target),
                                    PathFromUtf8(dir.File("link.json_failed")), no_links);
  }
  const auto log = kelvarin::testing::MakeTestLogger();
  const Clock::WallTime later = std::chrono::system_clock::now() + std::chrono::hours(100);

  // The three sweeps share one folder, so the first, with "*", already removes inventory_1. The
  // other two both search for "*_failed" and must still leave the rest alone.
  for (const char* glob : {"*", "*.json", "*_failed"}) {
    ASSERT_TRUE(
        RemoveOldFailedFiles({dir.path(), glob, std::chrono::hours(6), later}, *log.logger).ok());
  }
  for (const auto& [name, removed] : files) EXPECT_EQ(PathExists(dir.File(name)), !removed) << name;
  EXPECT_TRUE(PathExists(dir.File("folder.json_failed")));
  EXPECT_EQ(platform::ReadWholeFile(target).value(), "keep");
  if (!no_links) {
    // is_symlink looks at the link itself and not at its target, so this proves that the link was
    // left in place.
    EXPECT_TRUE(std::filesystem::is_symlink(PathFromUtf8(dir.File("link.json_failed"))));
    std::filesystem::remove(PathFromUtf8(dir.File("link.json_failed")));
  }
}

TEST(FailedFilesTest, AMalformedPatternIsTheOnlyErrorAndRemovesNothing) {
  kelvarin::testing::ScratchDir dir;
  const std::string failed = dir.File("a.json_failed");
  std::ofstream(PathFromUtf8(failed)) << "{}";
  const auto log = kelvarin::testing::MakeTestLogger();
  const Clock::WallTime later = std::chrono::system_clock::now() + std::chrono::hours(100);

  // The pattern becomes "[*_failed", whose bracket is never closed.
  const Status malformed =
      RemoveOldFailedFiles({dir.path(), "[*.json", std::chrono::hours(6), later}, *log.logger);
  ASSERT_FALSE(malformed.ok());
  EXPECT_TRUE(Is(malformed.error(), glob::kErrBadPattern));
  EXPECT_TRUE(PathExists(failed));

  EXPECT_TRUE(RemoveOldFailedFiles({dir.File("missing"), "*.json", std::chrono::hours(6), later},
                                   *log.logger)
                  .ok());
  // The same file goes once the pattern is valid, which shows that only the malformed one kept it
  // above.
  EXPECT_TRUE(
      RemoveOldFailedFiles({dir.path(), "*.json", std::chrono::hours(6), later}, *log.logger).ok());
  EXPECT_FALSE(PathExists(failed));
}

}  // namespace
}  // namespace kelvarin::daemon

#include "fileio/copy_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "support/memory_log.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::fileio {
namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(PathFromUtf8(path), std::ios::binary) << text;
}

TEST(CopyFileAtomicTest, ReplacesTheDestinationAndLeavesNoTemporary) {
  testing::ScratchDir dir;
  const auto log = testing::MakeTestLogger();
  const std::string source = dir.File("source.bin");
  const std::string target = dir.File("target.bin");
  const std::string payload(300 * 1024, 'x');
  WriteText(source, payload);
  WriteText(target, "old contents");
  ASSERT_TRUE(CopyFileAtomic(source, target, "Installing...", *log.logger).ok());
  EXPECT_EQ(platform::ReadWholeFile(target).value(), payload);
  EXPECT_FALSE(PathExists(target + ".tmp"));
}

TEST(CopyFileAtomicTest, FailuresLeaveTheDestinationAndNoTemporary) {
  testing::ScratchDir dir;
  const auto log = testing::MakeTestLogger();
  const std::string source = dir.File("source.bin");
  WriteText(source, "new");

  // Missing source: the system's error, nothing created.
  const std::string untouched = dir.File("untouched.bin");
  WriteText(untouched, "old");
  EXPECT_FALSE(CopyFileAtomic(dir.File("missing.bin"), untouched, "x", *log.logger).ok());
  EXPECT_EQ(platform::ReadWholeFile(untouched).value(), "old");
  EXPECT_FALSE(PathExists(untouched + ".tmp"));

  // The final rename fails (the destination is a folder with content): the copy is cleaned up.
  const std::string folder = dir.File("folder");
  std::filesystem::create_directories(PathFromUtf8(folder) / "inside");
  EXPECT_FALSE(CopyFileAtomic(source, folder, "x", *log.logger).ok());
  EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(folder)));
  EXPECT_FALSE(PathExists(folder + ".tmp"));

  // The temporary cannot be created: the destination's folder does not exist.
  EXPECT_FALSE(CopyFileAtomic(source, dir.File("no-such-dir/target.bin"), "x", *log.logger).ok());

  // Reading fails midway (POSIX opens a folder and fails at the first read; Windows refuses to
  // open it): the destination keeps its contents and the temporary is gone.
  EXPECT_FALSE(CopyFileAtomic(folder, untouched, "x", *log.logger).ok());
  EXPECT_EQ(platform::ReadWholeFile(untouched).value(), "old");
  EXPECT_FALSE(PathExists(untouched + ".tmp"));
}
}  // namespace
}  // namespace kelvarin::fileio

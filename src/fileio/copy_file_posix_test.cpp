/*
 * Checks on POSIX systems that a copied file keeps the permissions of its source, which Windows
 * does not express as mode bits.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path.hpp"
#include "fileio/copy_file.hpp"
#include "platform/file.hpp"
#include "support/memory_log.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::fileio {
namespace {

TEST(CopyFileAtomicTest, TheCopyTakesTheSourcesMode) {
  testing::ScratchDir dir;
  const auto log = testing::MakeTestLogger();
  const std::string source = dir.File("tool");
  std::ofstream(PathFromUtf8(source), std::ios::binary) << "#!/bin/sh\n";
  // 0750 has execute bits that a file created with 0666 cannot have, so a match proves the mode
  // was copied.
  ASSERT_TRUE(platform::Chmod(source, 0750).ok());
  ASSERT_TRUE(CopyFileAtomic(source, dir.File("copy"), "x", *log.logger).ok());
  EXPECT_EQ(std::filesystem::status(PathFromUtf8(dir.File("copy"))).permissions(),
            std::filesystem::perms(0750));
}

}  // namespace
}  // namespace kelvarin::fileio

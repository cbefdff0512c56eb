#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/path.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::platform {
namespace {

TEST(MakeDirectoriesTest, CreatesMissingParentsAndAcceptsAnExistingDirectory) {
  testing::ScratchDir dir;
  const std::string nested = JoinPath(dir.File("a"), "b");
  for (int call = 0; call < 2; ++call) {
    const Status made = MakeDirectories(nested, 0755);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(nested)));
  }
  const std::string file = dir.File("plain");
  std::ofstream(PathFromUtf8(file)) << "x";
  for (const std::string& blocked : {file, JoinPath(file, "below")}) {
    const Status made = MakeDirectories(blocked, 0755);
    ASSERT_FALSE(made.ok()) << blocked;
    EXPECT_TRUE(made.error().Message().starts_with("mkdir ")) << made.error().Message();
  }
}

#ifndef _WIN32
TEST(MakeDirectoriesTest, EveryNewDirectoryGetsTheMode) {
  testing::ScratchDir dir;
  const std::string nested = JoinPath(dir.File("a"), "b");
  const mode_t previous = ::umask(0);  // the mode alone decides, as under a permissive umask
  const Status made = MakeDirectories(nested, 0755);
  ::umask(previous);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  for (const std::string& created : {dir.File("a"), nested}) {
    struct stat info {};
    ASSERT_EQ(::stat(created.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << created;
  }
}
#endif

}  // namespace
}  // namespace kelvarin::platform

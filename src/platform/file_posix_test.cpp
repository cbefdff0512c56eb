/*
 * Checks that MakeDirectories gives the requested mode to the parents it creates as well as to the
 * last directory.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::platform {
namespace {

TEST(MakeDirectoriesTest, EveryNewDirectoryGetsTheMode) {
  testing::ScratchDir dir;
  const std::string nested = JoinPath(dir.File("a"), "b");
  const mode_t previous = ::umask(0);  // the mode alone decides, as under a permissive umask
  // The result is asserted only after the umask is restored, because a failing ASSERT returns at
  // once and would leave the changed umask to later tests.
  const Status made = MakeDirectories(nested, 0755);
  ::umask(previous);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  for (const std::string& created : {dir.File("a"), nested}) {
    struct stat info {};
    ASSERT_EQ(::stat(created.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << created;
  }
}

}  // namespace
}  // namespace kelvarin::platform

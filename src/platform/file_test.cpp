#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
}  // namespace
}  // namespace kelvarin::platform

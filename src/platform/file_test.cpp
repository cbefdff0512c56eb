/*
 * Exercises the file functions through their common interface on real scratch files: creating
 * directories, cutting a file and writing on, and appending. Results are read back through a fresh
 * open.
 */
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
  // The first pass creates both levels; the second finds them there and must succeed all the same.
  for (int call = 0; call < 2; ++call) {
    const Status made = MakeDirectories(nested, 0755);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(nested)));
  }
  const std::string file = dir.File("plain");
  std::ofstream(PathFromUtf8(file)) << "x";
  // A plain file blocks in two ways: as the requested directory itself, and as a parent of it.
  for (const std::string& blocked : {file, JoinPath(file, "below")}) {
    const Status made = MakeDirectories(blocked, 0755);
    ASSERT_FALSE(made.ok()) << blocked;
    EXPECT_TRUE(made.error().Message().starts_with("mkdir ")) << made.error().Message();
  }
}
TEST(FileTest, TruncateCutsTheFileAndWritesGoOnFromThereAndAppendsGoToTheEnd) {
  testing::ScratchDir dir;
  const std::string path = dir.File("f");
  {
    Result<File> file = File::CreateTruncate(path, 0644);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->WriteAll("0123456789").ok());
    // Leaves "0123" with the position at 4, so the next write gives "0123ab" and not a gap after
    // the old end.
    ASSERT_TRUE(file->TruncateTo(4).ok());
    ASSERT_TRUE(file->WriteAll("ab").ok());
    ASSERT_TRUE(file->Close().ok());
  }
  EXPECT_EQ(ReadWholeFile(path).value(), "0123ab");
  // Each pass opens the file anew, so "+y" lands behind "+x" only if appending starts at the end
  // and not at the beginning.
  for (const char* more : {"+x", "+y"}) {
    Result<File> file = File::OpenAppend(path, 0644);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->WriteAll(more).ok());
  }
  EXPECT_EQ(ReadWholeFile(path).value(), "0123ab+x+y");
  ASSERT_TRUE(File::OpenAppend(dir.File("new"), 0644).ok()) << "created when missing";
  EXPECT_TRUE(PathExists(dir.File("new")));
}

}  // namespace
}  // namespace kelvarin::platform

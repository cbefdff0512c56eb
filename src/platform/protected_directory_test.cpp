/*
 * Checks the behaviour that does not depend on the platform, for both access levels: a missing
 * folder is created and then kept, an open one is reset with a reason, and a plain file in its
 * place is an error. EnsureProtectedDirectory makes the change and CheckProtectedDirectory, which
 * returns an empty text for a protected folder, confirms it independently.
 */
#include "platform/protected_directory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "support/open_folder.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::platform {
namespace {

constexpr DirectoryAccess kBothAccesses[] = {DirectoryAccess::kUsersReadExecute,
                                             DirectoryAccess::kAdministratorsOnly};

// Gives each access level its own path, so the second round does not find the folder the first one
// left in the shared scratch directory.
std::string Suffix(DirectoryAccess access) {
  return access == DirectoryAccess::kUsersReadExecute ? "-rx" : "-admins";
}

TEST(ProtectedDirectoryTest, CreatesTheFolderAndItsParentsProtectedThenKeepsIt) {
  testing::ScratchDir scratch;
  for (const DirectoryAccess access : kBothAccesses) {
    const std::string folder = JoinPath(scratch.File("parent" + Suffix(access)), "folder");
    Result<DirectoryOutcome> first = EnsureProtectedDirectory(folder, access);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    EXPECT_TRUE(first->created);
    EXPECT_EQ(CheckProtectedDirectory(folder, access).value(), "");

    // The second call must find nothing to do; a reset here would mean that creation and check
    // disagree about what protected means.
    Result<DirectoryOutcome> again = EnsureProtectedDirectory(folder, access);
    ASSERT_TRUE(again.ok()) << again.error().Message();
    EXPECT_FALSE(again->created);
    EXPECT_EQ(again->reset_reason, "") << "what it made is protected already";
  }
}

TEST(ProtectedDirectoryTest, AFolderOthersMayWriteToIsResetAndSaysWhy) {
  testing::ScratchDir scratch;
  for (const DirectoryAccess access : kBothAccesses) {
    const std::string folder = scratch.File("open" + Suffix(access));
    ASSERT_TRUE(testing::MakeOpenFolder(folder).ok());
    // Taken before the reset, since afterwards the reason is gone. It must equal the reset_reason
    // reported below, so both functions have to judge the folder alike.
    const std::string gap = CheckProtectedDirectory(folder, access).value();
    ASSERT_NE(gap, "");

    Result<DirectoryOutcome> outcome = EnsureProtectedDirectory(folder, access);
    if (!outcome.ok()) {
      // Wine's file systems cannot take read access from other users: the folder is refused.
      EXPECT_EQ(access, DirectoryAccess::kAdministratorsOnly) << outcome.error().Message();
      EXPECT_NE(outcome.error().Message().find("it did not hold"), std::string::npos)
          << outcome.error().Message();
      // A refused folder has no outcome to look at, so the remaining checks are left out for this
      // access level.
      continue;
    }
    EXPECT_FALSE(outcome->created);
    EXPECT_EQ(outcome->reset_reason, gap);
    EXPECT_EQ(CheckProtectedDirectory(folder, access).value(), "");
  }
}

TEST(ProtectedDirectoryTest, AFileInPlaceOfTheFolderFails) {
  testing::ScratchDir scratch;
  const std::string file = scratch.File("plain");
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the folder calls open it.
  std::ofstream(PathFromUtf8(file)) << "x";
  for (const DirectoryAccess access : kBothAccesses) {
    Result<DirectoryOutcome> outcome = EnsureProtectedDirectory(file, access);
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().Message().starts_with("open folder " + file))
        << outcome.error().Message();
  }
  // The failed calls must leave the file's content as it was.
  EXPECT_EQ(ReadWholeFile(file).value(), "x");
}

}  // namespace
}  // namespace kelvarin::platform

/*
 * Runs EnsureProtectedDirectory against real folders and compares the mode, owner and group that
 * lstat reports with the ones each access level calls for. The tests cover a folder that does not
 * exist yet, a table of existing folders that are either reset or kept, and a symbolic link in the
 * folder's place. Each works inside a scratch directory and needs root, because chown to another
 * account fails without it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path.hpp"
#include "platform/protected_directory.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::platform {
namespace {

// Used as a user id and as a group id. It has to match the "uid 4321" text that the table of
// existing folders looks for.
constexpr uid_t kSomeUser = 4321;

struct Ownership {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

// Uses lstat, so a link would be reported as itself and not as its target. The mask 07777 drops
// the file type but keeps the sticky, setuid and setgid bits, so a leftover 01000 would show in a
// comparison.
Ownership Read(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {info.st_mode & 07777, info.st_uid, info.st_gid};
}

class ProtectedDirectoryPosixTest : public ::testing::Test {
 protected:
  // Skipping in SetUp also keeps the test body from running.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "owners can only be given and reset as root";
  }
  testing::ScratchDir scratch_;
};

TEST_F(ProtectedDirectoryPosixTest, NewFoldersGetTheModeWhateverTheUmaskAndRootAsOwner) {
  // With this umask a plain mkdir of 0755 would give 0700, so the first pair passes only if the
  // mode is set regardless of the umask.
  const mode_t previous = ::umask(077);
  for (const auto& [access, mode] : {std::pair{DirectoryAccess::kUsersReadExecute, 0755},
                                     std::pair{DirectoryAccess::kAdministratorsOnly, 0700}}) {
    // The mode is printed in decimal, so the parents are parent493 (0755) and parent448 (0700).
    // Different parents make both rounds start from a missing path.
    const std::string path = scratch_.File("parent" + std::to_string(mode) + "/folder");
    Result<DirectoryOutcome> outcome = EnsureProtectedDirectory(path, access);
    ASSERT_TRUE(outcome.ok()) << outcome.error().Message();
    EXPECT_TRUE(outcome->created);
    EXPECT_EQ(outcome->reset_reason, "");
    const Ownership got = Read(path);
    EXPECT_EQ(got.mode, static_cast<mode_t>(mode)) << path;
    EXPECT_EQ(got.uid, 0u);
    EXPECT_EQ(got.gid, 0u);
  }
  ::umask(previous);
}

struct ExistingCase {
  const char* name;
  Ownership before;
  DirectoryAccess access;
  const char* reason_part;  // empty: kept as it was
};

TEST_F(ProtectedDirectoryPosixTest, ExistingFoldersOpenToOthersAreReset) {
  // The expected text is only a part of the reason. Mode 0710 gives the group search permission
  // alone, yet for administrators only it already counts as "may read". A folder stricter than
  // required, such as 0700 where 0755 would do, is kept.
  const ExistingCase cases[] = {
      {"planted by a user", {0755, kSomeUser, 0}, DirectoryAccess::kUsersReadExecute, "uid 4321"},
      {"world writable", {0777, 0, 0}, DirectoryAccess::kUsersReadExecute, "may write"},
      {"group writable", {0775, 0, kSomeUser}, DirectoryAccess::kUsersReadExecute, "may write"},
      {"sticky temp style", {01777, 0, 0}, DirectoryAccess::kUsersReadExecute, "may write"},
      {"readable output", {0755, 0, 0}, DirectoryAccess::kAdministratorsOnly, "may read"},
      {"group listable output",
       {0710, 0, kSomeUser},
       DirectoryAccess::kAdministratorsOnly,
       "may read"},
      {"user owned output", {0700, kSomeUser, 0}, DirectoryAccess::kAdministratorsOnly, "uid 4321"},
      {"already protected", {0755, 0, 0}, DirectoryAccess::kUsersReadExecute, ""},
      {"stricter than needed", {0700, 0, 0}, DirectoryAccess::kUsersReadExecute, ""},
      {"protected output", {0700, 0, 0}, DirectoryAccess::kAdministratorsOnly, ""},
  };
  for (const ExistingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_.File(c.name);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chown(path.c_str(), c.before.uid, c.before.gid), 0);
    // The mode is set by chmod because the umask would trim a mode given to mkdir: 0777 under a
    // umask of 022 would become 0755.
    ASSERT_EQ(::chmod(path.c_str(), c.before.mode), 0);

    Result<DirectoryOutcome> outcome = EnsureProtectedDirectory(path, c.access);
    ASSERT_TRUE(outcome.ok()) << outcome.error().Message();
    EXPECT_FALSE(outcome->created);
    const Ownership after = Read(path);
    if (std::string(c.reason_part).empty()) {
      EXPECT_EQ(outcome->reset_reason, "");
      EXPECT_EQ(after.mode, c.before.mode) << "a protected folder is left alone";
      continue;
    }
    EXPECT_NE(outcome->reset_reason.find(c.reason_part), std::string::npos)
        << outcome->reset_reason;
    // A reset gives exactly the mode of the access level, so 01777 ends as 0755 without its sticky
    // bit.
    const mode_t wanted = c.access == DirectoryAccess::kAdministratorsOnly ? 0700 : 0755;
    EXPECT_EQ(after.mode, wanted);
    EXPECT_EQ(after.uid, 0u);
    EXPECT_EQ(after.gid, 0u);
  }
}

TEST_F(ProtectedDirectoryPosixTest, ALinkInPlaceOfTheFolderIsRefusedAndItsTargetUntouched) {
  const std::string target = scratch_.File("elsewhere");
  ASSERT_EQ(::mkdir(target.c_str(), 0777), 0);
  // The target is left wide open on purpose: had the link been followed, a reset would have
  // changed 0777 to 0700 and the last check would notice.
  ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
  const std::string link = scratch_.File("output");
  std::filesystem::create_directory_symlink(PathFromUtf8(target), PathFromUtf8(link));

  Result<DirectoryOutcome> outcome =
      EnsureProtectedDirectory(link, DirectoryAccess::kAdministratorsOnly);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().Message().starts_with("open folder " + link))
      << outcome.error().Message();
  EXPECT_EQ(Read(target).mode, 0777u);
}

}  // namespace
}  // namespace kelvarin::platform

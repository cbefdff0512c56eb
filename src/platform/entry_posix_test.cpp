/*
 * Plants entries as another user could and checks that they are judged for what they are, refused
 * when opened as the agent's own, and left in place by RemoveIfAbandoned. The first test runs a
 * table of entries through inspection, opening for read and opening for append; the second tries
 * to sweep a stranger's file and a link. Both skip themselves unless run as root, because they
 * give files to another uid.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/path.hpp"
#include "platform/entry.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::platform {
namespace {

// No account with this number has to exist for chown to accept it. The expected reason "owned by
// uid 4321" repeats the number, so the two change together.
constexpr uid_t kSomeUser = 4321;

TEST(EntryPosixTest, EachThingAUserCanPlantIsJudgedForWhatItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  testing::ScratchDir scratch;
  const std::string target = scratch.File("target");
  std::ofstream(PathFromUtf8(target)) << "root only";
  // The hard link case shares this file's inode and mode, so 0600 leaves the name count as its
  // only reason.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::function<void(const std::string&)> plant;
    EntryKind kind;
    std::string foreign;  // a part of the reason; empty: none
    // Part of the reason expected in open_to_others; empty means there must be none.
    std::string open;
  };
  const Case cases[] = {
      {"own file", [](const std::string& p) { std::ofstream(p) << "x"; }, EntryKind::kFile, "", ""},
      {"another user's file",
       [](const std::string& p) {
         std::ofstream(p) << "x";
         ASSERT_EQ(::chown(p.c_str(), kSomeUser, kSomeUser), 0);
       },
       EntryKind::kFile, "owned by uid 4321", ""},
      {"world-writable file",
       [](const std::string& p) {
         std::ofstream(p) << "x";
         ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
       },
       EntryKind::kFile, "", "mode 0666"},
      {"link", [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); },
       EntryKind::kLink, "a link", ""},
      {"hard link", [&](const std::string& p) { ASSERT_EQ(::link(target.c_str(), p.c_str()), 0); },
       EntryKind::kFile, "2 names", ""},
      {"pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       EntryKind::kOther, "neither a file nor a folder", ""},
      {"world-writable folder",
       [](const std::string& p) {
         ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
         // mkdir's mode passes through the umask, which could strip the write bits, so they are
         // set by a chmod of their own.
         ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
       },
       EntryKind::kFolder, "", "mode 0777"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.File(c.name);
    c.plant(path);
    Result<EntryInfo> info = InspectEntry(path);
    ASSERT_TRUE(info.ok()) << info.error().Message();
    EXPECT_EQ(info->kind, c.kind);
    // Finding an empty string succeeds in any text, so without this check an unexpected reason
    // would slip past the search below.
    EXPECT_EQ(info->foreign.empty(), c.foreign.empty()) << info->foreign;
    EXPECT_NE(info->foreign.find(c.foreign), std::string::npos) << info->foreign;
    EXPECT_EQ(info->open_to_others.empty(), c.open.empty()) << info->open_to_others;
    EXPECT_NE(info->open_to_others.find(c.open), std::string::npos) << info->open_to_others;
    if (c.kind == EntryKind::kFolder) continue;
    // Opening it as the agent's own never reaches through it, nor blocks on a pipe.
    Result<File> opened = File::OpenReadOwn(path, Ownership::kMadeByAgent);
    // The world-writable file is expected to open as well as the own file: kMadeByAgent asks who
    // made the entry, not who may change it.
    EXPECT_EQ(opened.ok(), c.foreign.empty() && c.kind == EntryKind::kFile)
        << (opened.ok() ? "opened" : opened.error().Message());
    if (!opened.ok()) {
      EXPECT_TRUE(Is(opened.error(), kErrUntrusted)) << opened.error().Message();
    }
    Result<File> appended = File::OpenAppendOwn(path, 0600, Ownership::kMadeByAgent);
    EXPECT_EQ(appended.ok(), opened.ok());
  }
  // Removing the links took none of what they point to.
  for (const char* link : {"link", "hard link"}) ASSERT_TRUE(RemoveEntry(scratch.File(link)).ok());
  // Removing the hard link dropped one of the file's two names; the content stays reachable under
  // the other.
  EXPECT_EQ(ReadWholeFile(target).value(), "root only");
}

TEST(EntryPosixTest, NothingSomeoneElseMadeIsSweptAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  testing::ScratchDir scratch;
  const std::string theirs = scratch.File("theirs.json.partial");
  std::ofstream(PathFromUtf8(theirs)) << "x";
  ASSERT_EQ(::chown(theirs.c_str(), kSomeUser, kSomeUser), 0);
  const std::string target = scratch.File("target");
  std::ofstream(PathFromUtf8(target)) << "kept";
  const std::string link = scratch.File("link.json.partial");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  for (const std::string& path : {theirs, link}) {
    Result<bool> removed = RemoveIfAbandoned(path);
    ASSERT_FALSE(removed.ok()) << path;
    EXPECT_TRUE(Is(removed.error(), kErrUntrusted)) << removed.error().Message();
    // symlink_status looks at the link itself, so the answer does not depend on the target.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path;
  }
  EXPECT_EQ(ReadWholeFile(target).value(), "kept");
}

}  // namespace
}  // namespace kelvarin::platform

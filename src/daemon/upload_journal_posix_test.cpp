/*
 * Plants files in an output folder as another account could and checks that taking over journals
 * neither trusts nor follows them. A journal the agent itself owns names a foreign file and a
 * link, which must both be skipped; a foreign journal and a link bearing a journal's name must be
 * removed unread. Recover still reports the untrusted ones as an error after going through the
 * whole folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path.hpp"
#include "daemon/upload_journal.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::daemon {
namespace {

// The account need not exist, as chown takes bare numbers; it only has to differ from root.
constexpr uid_t kSomeUser = 4321;

// Journals and result files a user put in an output folder open to them.
TEST(UploadJournalPosixTest, WhatAnotherAccountPlantedIsNeitherReadNorUploaded) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  kelvarin::testing::ScratchDir dir;
  const std::string theirs = dir.File("theirs.json");
  std::ofstream(PathFromUtf8(theirs)) << "{}\n";
  ASSERT_EQ(::chown(theirs.c_str(), kSomeUser, kSomeUser), 0);
  const std::string secret = dir.File("secret.json");
  std::ofstream(PathFromUtf8(secret)) << R"({"root":"only"})";
  // The link's name and folder pass the check for result files, so only the inspection of the
  // entry itself can turn it down.
  const std::string linked = dir.File("linked.json");
  ASSERT_EQ(::symlink(secret.c_str(), linked.c_str()), 0);
  const std::string lines = "+\"" + theirs + "\"\n+\"" + linked + "\"\n";

  // The agent's own journal naming them, a foreign journal, and a link named as a journal.
  { std::ofstream(PathFromUtf8(dir.File("pending_uploads.0000000000000001.journal"))) << lines; }
  const std::string foreign = dir.File("pending_uploads.0000000000000002.journal");
  std::ofstream(PathFromUtf8(foreign)) << lines;
  ASSERT_EQ(::chown(foreign.c_str(), kSomeUser, kSomeUser), 0);
  const std::string elsewhere = dir.File("elsewhere");
  std::ofstream(PathFromUtf8(elsewhere)) << lines;
  const std::string link = dir.File("pending_uploads.journal");
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);

  UploadJournal journal(dir.path());
  Result<std::vector<std::string>> recovered = journal.Recover();
  ASSERT_FALSE(recovered.ok());
  EXPECT_TRUE(Is(recovered.error(), platform::kErrUntrusted)) << recovered.error().Message();
  // symlink_status looks at the link itself; following it would report a leftover link with no
  // target as gone.
  for (const std::string& planted : {foreign, link}) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(planted))) << planted;
  }
  EXPECT_EQ(platform::ReadWholeFile(elsewhere).value(), lines) << "a link's target is untouched";
  EXPECT_TRUE(UploadJournal(dir.path()).Recover().value().empty())
      << "nothing of theirs was taken over, not even from the agent's own journal";
}

}  // namespace
}  // namespace kelvarin::daemon

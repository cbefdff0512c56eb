/*
 * Runs installs against a test backend and checks what they leave behind: the managed executable,
 * the cached archive, the extracted copy, the requests, the log and the progress text. Each test
 * publishes an archive first, then drives an installer from MakeInstaller, mostly through Install.
 * The executables are short texts such as VersionLine("5.19.0"), so a test can compare the managed
 * path with the text it packed. Download counts add up over a whole test, so a later expectation
 * includes the earlier installs.
 */
#include "installer/installer.hpp"

#include <gtest/gtest.h>

#include "base/progress_bar.hpp"
#include "base/zip_reader.hpp"
#include "installer/harness_test.hpp"

namespace kelvarin::installer {
namespace {

using InstallerTest = InstallerHarness;

// The entry sits two folders deep, so this passes only because entries are matched by suffix.
TEST_F(InstallerTest, InstallsTheExecutableFromASubfolderAndKeepsOnlyTheArchive) {
  Publish(ZipOf("5.19.0", "osquery-5.19.0/bin/osqueryd.exe"));
  const Status installed = MakeInstaller().Install(Context::Background());
  ASSERT_TRUE(installed.ok()) << installed.error().Message();
  EXPECT_EQ(Text(ManagedPath()), VersionLine("5.19.0"));
  EXPECT_EQ(Downloads(), 1u);
  EXPECT_EQ(Text(ArchivePath()), archive_) << "the verified archive stays for the next install";
  EXPECT_FALSE(PathExists(ExtractedPath()));
  EXPECT_EQ(backend_->RequestsTo(kAssetPath)[0].method, "GET");
  EXPECT_EQ(log_.log->WithMessage("download dependencies completed").size(), 1u);
  EXPECT_NE(screen_.str().find("Downloading Windows Dependencies..."), std::string::npos);

  // Now it is present: nothing is fetched again.
  ASSERT_TRUE(MakeInstaller().Install(Context::Background()).ok());
  EXPECT_EQ(Downloads(), 1u);
  const auto skipped =
      log_.log->WithMessage("compatible osquery already present; skipping install");
  // One record from two installs: the first found nothing present and so did not log a skip.
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["path"], ManagedPath());
  EXPECT_EQ(skipped[0]["version"], "5.19.0");
}

// Covers Preflight's outcomes for a managed file: compatible, another major version, a program
// that fails, and output without a version. The 5.12.1 case shows that an older release of the
// same major version is enough.
TEST_F(InstallerTest, AnOSQueryAlreadyAtTheManagedPathDecidesWithoutADownload) {
  Publish(ZipOf("5.19.0"));
  const std::pair<std::string, std::string> cases[] = {
      {VersionLine("5.12.1"), ""},
      {VersionLine("4.9.0"),
       "osquery 4.9.0 found at " + ManagedPath() +
           " but this collector requires osquery major version 5.x; remove or align the existing "
           "osquery (or use a collector build targeting osquery 4.9.0) and retry"},
      {"broken", "found osquery at " + ManagedPath() + " but could not read its version: running " +
                     ManagedPath() + " --version: exit status 1"},
      {"prints nothing useful", "found osquery at " + ManagedPath() +
                                    " but could not read its version: no semantic version in "
                                    "osquery version output \"prints nothing useful\""},
  };
  // Each round overwrites the managed file, so the rounds do not depend on each other.
  for (const auto& [present, error] : cases) {
    PutFile(ManagedPath(), present);
    const Status status = MakeInstaller().Install(Context::Background());
    EXPECT_EQ(status.ok() ? "" : status.error().Message(), error);
    EXPECT_EQ(Text(ManagedPath()), present) << "left alone";
  }
  // Checked once after the loop, which covers all four rounds.
  EXPECT_EQ(Downloads(), 0u);
}

TEST_F(InstallerTest, AnOSQueryOnTheSearchPathIsKeptAndTheManagedPathStaysEmpty) {
  Publish(ZipOf("5.19.0"));
  const bool windows = platform::OperatingSystemName() == "windows";
  // 5.3.0 shares the required major version, so Preflight accepts it although it is older than the
  // published release.
  PutFile(JoinPath(scratch_.File("path"), windows ? "osqueryd.exe" : "osqueryd"),
          VersionLine("5.3.0"));
  // Where files carry an execute permission, the file needs it to be run for its version.
  std::filesystem::permissions(
      PathFromUtf8(JoinPath(scratch_.File("path"), windows ? "osqueryd.exe" : "osqueryd")),
      std::filesystem::perms::owner_all);
  ASSERT_TRUE(MakeInstaller().Install(Context::Background()).ok());
  EXPECT_EQ(Downloads(), 0u);
  EXPECT_FALSE(PathExists(ManagedPath()));
}

TEST_F(InstallerTest, ACachedArchiveIsUsedWhenItsDigestMatchesAndReplacedWhenNot) {
  Publish(ZipOf("5.19.0"));
  // The cache holds the very bytes that were published, so their digest matches the pin and
  // InstallWindows returns before Download.
  PutCached(ArchivePath(), archive_);
  const Status cached = MakeInstaller().Install(Context::Background());
  ASSERT_TRUE(cached.ok()) << cached.error().Message();
  EXPECT_EQ(Downloads(), 0u) << "no request for a verified cached archive";
  EXPECT_EQ(Text(ManagedPath()), VersionLine("5.19.0"));

  // With the managed copy still there, Preflight would end the second install before the cache was
  // looked at.
  ASSERT_TRUE(platform::RemoveFile(ManagedPath()).ok());
  PutCached(ArchivePath(), "tampered");
  const Status replaced = MakeInstaller().Install(Context::Background());
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  // The first install added nothing to the count, so this one request belongs to the replacement.
  EXPECT_EQ(Downloads(), 1u);
  EXPECT_EQ(log_.log->WithMessage("cached archive failed integrity check; re-downloading").size(),
            1u);
  EXPECT_EQ(Text(ArchivePath()), archive_);
  EXPECT_EQ(Text(ManagedPath()), VersionLine("5.19.0"));
}

TEST_F(InstallerTest, ANotFoundAnswerStaysAtTheArchivePathUntilTheNextInstallReplacesIt) {
  Publish(ZipOf("5.19.0"));
  // Only one 404 is queued, so the second install's request gets the published archive.
  backend_->QueueAnswers(kAssetPath, {testing::Answer{.status = 404, .body = "Not Found here"}});
  const Status failed = MakeInstaller().Install(Context::Background());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "download failed with status: 404 Not Found");
  // The body takes the archive's place although the install failed; KeepErrorAnswer wrote it.
  EXPECT_EQ(Text(ArchivePath()), "Not Found here");
  EXPECT_EQ(log_.log->WithMessage("failed installing osquery").size(), 1u);

  ASSERT_TRUE(MakeInstaller().Install(Context::Background()).ok());
  // The 14 bytes kept from the first answer fail the digest check, so the second install downloads
  // again: one failed request plus one good one.
  EXPECT_EQ(Downloads(), 2u);
  EXPECT_EQ(Text(ManagedPath()), VersionLine("5.19.0"));
}

TEST_F(InstallerTest, ADownloadThatFailsItsCheckIsDeleted) {
  // The pin has the length of a real SHA-256 in hex, 64 characters, but does not match the
  // archive. The download itself succeeds and only the comparison fails.
  Publish(ZipOf("5.19.0"), std::string(64, 'e'));
  const Status failed = MakeInstaller().Install(Context::Background());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "integrity check failed for " + ArchivePath() +
                                          ": expected sha256 " + std::string(64, 'e') + ", got " +
                                          Sha256Of(archive_));
  // Neither path may hold a file: Download removes what failed the check, and Install stops before
  // extracting.
  EXPECT_FALSE(PathExists(ArchivePath()));
  EXPECT_FALSE(PathExists(ManagedPath()));
}

TEST_F(InstallerTest, WithoutAPinnedDigestNothingIsRequested) {
  Publish(ZipOf("5.19.0"), "");
  const Status failed = MakeInstaller().Install(Context::Background());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(),
            "no sha256 pinned for osquery 5.19.0 on " +
                std::string(platform::OperatingSystemName()) + "/" +
                std::string(platform::ArchitectureName()) +
                ": this build was configured without KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256");
  // InstallWindows resolves the pin before it uses the client, so the error comes without a single
  // request.
  EXPECT_TRUE(backend_->Requests().empty());
}

// Each case is a complete install from a hand-built archive, so the digest matches and the entries
// alone decide the outcome.
TEST_F(InstallerTest, ArchiveEntriesDecideWhatIsExtracted) {
  const std::string binary = VersionLine("5.19.0");
  struct Case {
    std::string label;
    std::vector<testing::ZipEntrySpec> entries;
    std::string error;  // empty: installed
  };
  const std::string not_found = "osqueryd.exe binary not found in archive";
  // In "empty first match" the usable second entry is ignored, because the search stops at the
  // first name that fits. In "wrong checksum" the mismatch shows only when the entry is read,
  // after the output file was created.
  const Case cases[] = {
      {"stored", {{.name = "osqueryd.exe", .data = binary, .deflate = false}}, ""},
      {"zip64", {{.name = "x/osqueryd.exe", .data = binary, .zip64 = true}}, ""},
      {"letter case", {{.name = "OSQUERYD.EXE", .data = binary}}, not_found},
      {"empty first match",
       {{.name = "a/osqueryd.exe", .data = ""}, {.name = "b/osqueryd.exe", .data = binary}},
       not_found},
      {"directory only", {{.name = "osqueryd.exe/", .data = "", .deflate = false}}, not_found},
      {"wrong checksum",
       {{.name = "osqueryd.exe", .data = binary, .crc = 99}},
       "zip: checksum error"},
  };
  for (const Case& c : cases) {
    // A managed copy from the round before would satisfy Preflight and leave this round's archive
    // unread, so both files are cleared after publishing.
    Publish(testing::BuildZip(c.entries));
    (void)platform::RemoveFile(ArchivePath());
    (void)platform::RemoveFile(ManagedPath());
    const Status status = MakeInstaller().Install(Context::Background());
    EXPECT_EQ(status.ok() ? "" : status.error().Message(), c.error) << c.label;
    // Text gives "<missing>" for a path without a file, so one comparison covers installed and
    // refused cases.
    EXPECT_EQ(Text(ManagedPath()), c.error.empty() ? binary : "<missing>") << c.label;
    EXPECT_FALSE(PathExists(ExtractedPath())) << c.label << ": nothing half-extracted stays";
  }
  // Four of the six cases are refused, all during extraction: letter case, empty first match,
  // directory only and wrong checksum.
  EXPECT_EQ(log_.log->WithMessage("failed extracting zip archive").size(), 4u);
}

TEST_F(InstallerTest, ADownloadCutOffHalfwayEndsItsProgressLineWhereItStopped) {
  const std::string archive = ZipOf("5.19.0");
  Publish(archive);
  // Half the archive is sent while the full size is still known, so an archive of 300 bytes would
  // stop at 150 / 300.
  const std::size_t sent = archive.size() / 2;
  backend_->SetAnswer(kAssetPath,
                      testing::Answer{.status = 200, .body = archive, .cut_after = sent});
  ASSERT_FALSE(MakeInstaller().Install(Context::Background()).ok());
  const std::string screen = screen_.str();
  // The closing newline shows that Download finishes the progress line before it returns the
  // error.
  EXPECT_TRUE(screen.ends_with("] " + FormatBytes(static_cast<std::int64_t>(sent)) + " / " +
                               FormatBytes(static_cast<std::int64_t>(archive.size())) + "\n"))
      << screen;
  // Finishing the line must not make a broken download look complete.
  EXPECT_EQ(screen.find("100%"), std::string::npos) << screen;
}

TEST_F(InstallerTest, ATruncatedArchiveIsRefused) {
  const std::string whole = ZipOf("5.19.0");
  // Cutting 30 bytes takes the closing directory record, which is 22 bytes in a zip without a
  // comment. The shortened bytes are what gets published and pinned, so the digest check passes
  // and the zip reader has to refuse them.
  Publish(whole.substr(0, whole.size() - 30));
  const Status failed = MakeInstaller().Install(Context::Background());
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(Is(failed.error(), zip::kErrZipFormat)) << failed.error().Message();
  EXPECT_FALSE(PathExists(ManagedPath()));
}

TEST_F(InstallerTest, TheArchiveIsCheckedAgainOnTheBytesItIsExtractedFrom) {
  Publish(ZipOf("5.19.0"));
  Installer installer = MakeInstaller();
  // The two steps are called by hand, since Install leaves no gap in which the test could change
  // the file.
  Result<VerifiedArchive> archive = installer.InstallWindows(Context::Background());
  ASSERT_TRUE(archive.ok()) << archive.error().Message();
  PutFile(archive->path, ZipOf("6.6.6"));  // swapped after the check
  Result<std::string> extracted = installer.ExtractWindowsZip(*archive);
  ASSERT_FALSE(extracted.ok());
  // The swapped file is a well-formed zip with a usable entry, so only the second digest check can
  // stop it.
  EXPECT_TRUE(extracted.error().Message().starts_with("integrity check failed for "))
      << extracted.error().Message();
  EXPECT_FALSE(PathExists(ExtractedPath()));
}

}  // namespace
}  // namespace kelvarin::installer

/*
 * Tests the reconciliation of a managed osquery with the pinned release, from the decision through
 * download, check, backup and swap to the rollback. The harness publishes an archive and supplies
 * the installer; the content of a fake executable decides which version it reports, so comparing
 * file content shows which version is in place. Tests that need a step to fail switch to memory
 * files and set a fault on one path. Those files must be chosen before the managed file is put in
 * place.
 */
#include <gtest/gtest.h>

#include "installer/harness_test.hpp"
#include "installer/installer.hpp"

namespace kelvarin::installer {
namespace {

using ReconcileTest = InstallerHarness;

TEST_F(ReconcileTest, EachInstalledVersionGetsItsDecision) {
  Publish(ZipOf("5.19.0"));
  struct Case {
    std::string installed;
    // Content expected at the managed path afterwards.
    std::string after;
    std::string record;  // the one record Reconcile writes, if any
  };
  // Another major is left alone whether older or newer, and so is a newer 5.x. The content
  // "broken" holds no version, which takes the path where detection fails. Only the last two rows
  // reach the download.
  const Case cases[] = {
      {VersionLine("5.19.0"), VersionLine("5.19.0"), ""},
      {VersionLine("5.20.0"), VersionLine("5.20.0"), ""},
      {VersionLine("4.9.0"), VersionLine("4.9.0"),
       "installed osquery has an incompatible major version; not auto-reconciling"},
      {VersionLine("6.0.0"), VersionLine("6.0.0"),
       "installed osquery has an incompatible major version; not auto-reconciling"},
      {"broken", "broken", "could not read osquery version; skipping reconcile"},
      {VersionLine("5.19.0-rc1"), VersionLine("5.19.0"),
       "upgrading collector-managed osquery to the bundled version"},
      {VersionLine("5.12.1"), VersionLine("5.19.0"),
       "upgrading collector-managed osquery to the bundled version"},
  };
  for (const Case& c : cases) {
    PutFile(ManagedPath(), c.installed);
    // A new logger for each case keeps earlier records out, so records[0] is the first one this
    // case wrote.
    const testing::TestLogger log = testing::MakeTestLogger("info");
    Installer installer = MakeInstaller();
    installer.Logger = log.logger;
    const Status status = installer.Reconcile(Context::Background());
    ASSERT_TRUE(status.ok()) << c.installed << ": " << status.error().Message();
    EXPECT_EQ(Text(ManagedPath()), c.after) << c.installed;
    const auto records = log.log->Records();
    // The text after the check is evaluated only when the check fails, and then records has at
    // least one entry, so indexing it is valid.
    ASSERT_FALSE(c.record.empty() && !records.empty()) << c.installed << ": " << records[0];
    if (!c.record.empty()) {
      ASSERT_FALSE(records.empty()) << c.installed;
      EXPECT_EQ(records[0]["message"], c.record) << c.installed;
    }
    // Holds for the kept versions, which never make a backup, and for the upgrades, which drop
    // theirs at the commit.
    EXPECT_FALSE(PathExists(ManagedPath() + ".bak"));
  }
}

TEST_F(ReconcileTest, AnUpgradeReportsItsVersionsAndRemovesItsTemporaryFiles) {
  Publish(ZipOf("5.19.0"));
  PutFile(ManagedPath(), VersionLine("5.12.1"));
  // Must neither block the upgrade nor survive it.
  PutFile(ManagedPath() + ".bak", "left over by an interrupted upgrade");
  ASSERT_TRUE(MakeInstaller().Reconcile(Context::Background()).ok());
  const auto upgrading =
      log_.log->WithMessage("upgrading collector-managed osquery to the bundled version");
  ASSERT_EQ(upgrading.size(), 1u);
  EXPECT_EQ(upgrading[0]["from"], "5.12.1");
  EXPECT_EQ(upgrading[0]["to"], "5.19.0");
  const auto done = log_.log->WithMessage("osquery upgraded successfully");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["version"], "5.19.0");
  EXPECT_FALSE(PathExists(ManagedPath() + ".bak"));
  EXPECT_FALSE(PathExists(ExtractedPath()));
}

TEST_F(ReconcileTest, NothingAtTheManagedPathMeansNothingToDo) {
  Publish(ZipOf("5.19.0"));
  // A backup without its original may be the last copy of the program, so Reconcile has to return
  // before the line that removes backups.
  PutFile(ManagedPath() + ".bak", "backup");
  ASSERT_TRUE(MakeInstaller().Reconcile(Context::Background()).ok());
  EXPECT_FALSE(PathExists(ManagedPath()));
  EXPECT_EQ(Text(ManagedPath() + ".bak"), "backup")
      << "only touched once the managed file is there";
  // No request at all shows that an absent osquery is not installed by way of reconciling.
  EXPECT_TRUE(backend_->Requests().empty());
}

TEST_F(ReconcileTest, AFetchedExecutableOfAnotherVersionIsRefusedBeforeTheManagedCopyIsTouched) {
  // The archive passes its integrity check but holds 5.18.0, so it is the version check on the
  // extracted file that refuses it.
  Publish(ZipOf("5.18.0"));
  PutFile(ManagedPath(), VersionLine("5.12.1"));
  // Calls UpgradeBinary directly, since Reconcile would first make its own decision and clear old
  // backups.
  const Status failed = MakeInstaller().UpgradeBinary(Context::Background());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(),
            "downloaded osquery failed verification: expected osquery 5.19.0, got 5.18.0");
  EXPECT_EQ(Text(ManagedPath()), VersionLine("5.12.1"));
  EXPECT_FALSE(PathExists(ManagedPath() + ".bak"));
  EXPECT_FALSE(PathExists(ExtractedPath()));
}

TEST_F(ReconcileTest, AFailedFetchIsReportedWithTheVersion) {
  // The digest given here does not match the archive, so the fetch ends at the integrity check,
  // before anything is extracted.
  Publish(ZipOf("5.19.0"), std::string(64, '0'));
  PutFile(ManagedPath(), VersionLine("5.12.1"));
  const Status failed = MakeInstaller().UpgradeBinary(Context::Background());
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().Message().starts_with("fetching osquery 5.19.0: integrity check"))
      << failed.error().Message();
  EXPECT_EQ(Text(ManagedPath()), VersionLine("5.12.1"));
}

TEST_F(ReconcileTest, FailuresAfterTheBackupRollBack) {
  Publish(ZipOf("5.19.0"));
  using Op = testing::MemoryFileSystem::Op;
  struct Case {
    std::string label;
    std::function<void(testing::MemoryFileSystem&)> fault;
    // Overrides the version output of chosen programs; an empty function leaves it to the file
    // content.
    ContentRunner::Answer answer;
    std::string error;
  };
  // The lambdas capture this by reference and run later in the loop, so it has to be a variable
  // that lives as long as the cases.
  const std::string managed = ManagedPath();
  const Case cases[] = {
      {"swap fails",
       [&](testing::MemoryFileSystem& fs) { fs.FailOn(Op::kRename, managed, Error("disk full")); },
       {},
       "swapping in new osquery: disk full"},
      {"post-swap check fails", [](testing::MemoryFileSystem&) {},
       [&](const std::string& program) -> std::optional<std::string> {
         // Only the managed path reports 5.18.0. The fetched file still answers from its content,
         // so the first check passes and the one after the swap fails.
         if (program == managed) return VersionLine("5.18.0");
         return std::nullopt;
       },
       "new osquery failed post-swap verification (rolled back): expected osquery 5.19.0, got "
       "5.18.0"},
  };
  for (const Case& c : cases) {
    testing::MemoryFileSystem& files = UseMemoryFiles();
    PutFile(managed, VersionLine("5.12.1"));
    // Set after the old version is in place, so the fault meets the upgrade and not the
    // preparation.
    c.fault(files);
    const Status failed = MakeInstaller(c.answer).UpgradeBinary(Context::Background());
    ASSERT_FALSE(failed.ok()) << c.label;
    EXPECT_EQ(failed.error().Message(), c.error) << c.label;
    // The old content is back and neither the backup nor the extracted file remains, whichever
    // step failed.
    EXPECT_EQ(Text(managed), VersionLine("5.12.1")) << c.label;
    EXPECT_FALSE(Exists(managed + ".bak")) << c.label;
    EXPECT_FALSE(Exists(ExtractedPath())) << c.label;
  }
}

TEST_F(ReconcileTest, ABackupThatCannotBeRestoredIsACriticalRecord) {
  Publish(ZipOf("5.19.0"));
  using Op = testing::MemoryFileSystem::Op;
  testing::MemoryFileSystem& files = UseMemoryFiles();
  PutFile(ManagedPath(), VersionLine("5.12.1"));
  // The fault applies to renames onto the managed path, so the backup, which has another name, is
  // still made.
  files.FailOn(Op::kRename, ManagedPath(), Error("disk full"), 2);  // the swap, then the restore
  const Status failed = MakeInstaller().UpgradeBinary(Context::Background());
  ASSERT_FALSE(failed.ok());
  // The caller sees why the swap failed; that the restore failed as well shows only in the log.
  EXPECT_EQ(failed.error().Message(), "swapping in new osquery: disk full");
  const auto critical = log_.log->WithMessage(
      "CRITICAL: failed to restore osquery backup \xE2\x80\x94 manual intervention required");
  ASSERT_EQ(critical.size(), 1u);
  EXPECT_EQ(critical[0]["backup"], ManagedPath() + ".bak");
  EXPECT_EQ(critical[0]["target"], ManagedPath());
  EXPECT_TRUE(critical[0].contains("error"));
  EXPECT_EQ(Text(ManagedPath()), VersionLine("5.12.1")) << "a failed swap left the old file";
  EXPECT_EQ(Text(ManagedPath() + ".bak"), VersionLine("5.12.1")) << "the backup stays";
}

TEST_F(ReconcileTest, ABackupThatFailsLeavesTheManagedCopyAlone) {
  Publish(ZipOf("5.19.0"));
  using Op = testing::MemoryFileSystem::Op;
  testing::MemoryFileSystem& files = UseMemoryFiles();
  PutFile(ManagedPath(), VersionLine("5.12.1"));
  // The backup is first written under a temporary name. Failing that write ends the upgrade before
  // the swap, so there is nothing to roll back.
  files.FailOn(Op::kWrite, ManagedPath() + ".bak.tmp", Error("read-only"));
  const Status failed = MakeInstaller().UpgradeBinary(Context::Background());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "backing up current osquery: read-only");
  EXPECT_EQ(Text(ManagedPath()), VersionLine("5.12.1"));
  EXPECT_FALSE(Exists(ManagedPath() + ".bak.tmp"));
}

TEST_F(ReconcileTest, AManagedOSQueryOthersCouldHaveChangedIsNeitherRunNorReplaced) {
  Publish(ZipOf("5.19.0"));
  testing::MemoryFileSystem& files = UseMemoryFiles();
  // At 5.12.1 this file would be upgraded if it were trusted, so only the judgement can stop it.
  // Its first text is the reason the log record must repeat.
  files.AddFile(ManagedPath(), VersionLine("5.12.1"),
                testing::MemoryFileSystem::Judgement{"it is owned by uid 4321", ""});
  // Set whenever the runner is asked about a program, so it shows that not even the version query
  // took place.
  bool ran = false;
  ASSERT_TRUE(MakeInstaller([&](const std::string&) -> std::optional<std::string> {
                ran = true;
                return std::nullopt;
              })
                  .Reconcile(Context::Background())
                  .ok());
  EXPECT_FALSE(ran);
  EXPECT_EQ(Text(ManagedPath()), VersionLine("5.12.1"));
  EXPECT_EQ(Downloads(), 0u);
  const auto refused =
      log_.log->WithMessage("the managed osquery is not the collector's own; not reconciling");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["reason"], "it is owned by uid 4321");
}

}  // namespace
}  // namespace kelvarin::installer

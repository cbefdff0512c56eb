/*
 * Exercises Updater from check to restart over in-memory files, a fake service manager and a
 * scripted release client. SetUp installs the old build and offers 1.1.0; a test then adjusts the
 * client, the manager or the files and builds the updater last. MakeUpdater replaces the restart
 * with a recorder, so tests of the updater's own restart construct an Updater directly. The log
 * lasts for a whole test, and so do the files unless a test swaps them, which is why tables of
 * cases compare log counts or start again with new files.
 */
#include "selfupdate/updater.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "selfupdate/health_marker.hpp"
#include "support/auto_clock.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"
#include "support/scripted_release_client.hpp"

namespace kelvarin::selfupdate {
namespace {

using kelvarin::testing::MemoryFileSystem;
using kelvarin::testing::ScriptedReleaseClient;

constexpr char kInstalledPath[] = "/opt/kelvarin/bin/kelvarin-collector";
const Context kNoDeadline = Context::Background();
// Both exceed the minimum size, by 10 and 20 bytes, so they pass validation, and their different
// letters show which build is installed.
const std::string kOldBinary(kMinimumBinarySize + 10, 'o');
const std::string kNewBinary(kMinimumBinarySize + 20, 'n');

config::SelfUpdateConfig DefaultConfig() {
  return config::SelfUpdateConfig{true, 24, std::string(kAllowedOwner),
                                  std::string(kAllowedRepository), false};
}

// An installed agent at version 1.0.0 and a release source that offers what a test says.
class UpdaterTest : public ::testing::Test {
 public:
  // Some tests call this again between cases. It makes a new manager and client and puts the old
  // build back, but keeps files_, the log and the counters.
  void SetUp() override {
    files_->AddFile(kInstalledPath, kOldBinary);
    kelvarin::testing::FakeManager::Paths paths;
    paths.system_binary = kInstalledPath;
    manager_ = std::make_shared<kelvarin::testing::FakeManager>(paths);
    client_ = std::make_shared<ScriptedReleaseClient>();
    client_->Offer(
        kelvarin::testing::ReleaseOf("1.1.0", "notes", "https://releases.example/1.1.0"));
    client_->Install(files_, kNewBinary);
  }

  // Replaces the previous updater, so a reference from an earlier call is no longer valid after
  // the next one.
  Updater& MakeUpdater(config::SelfUpdateConfig config = DefaultConfig(),
                       std::string version = "1.0.0") {
    UpdaterSeams seams =
        kelvarin::testing::SeamsOver(client_, files_, log_.logger, clock_, progress_);
    // Wraps the original factory to count its calls, so a test can show that a refused check never
    // got as far as making a client. The original is copied into the lambda because seams.clients
    // itself is being overwritten.
    seams.clients = [this, clients = seams.clients] {
      ++clients_made_;
      return clients();
    };
    // Stands in for the real restart: it notes the service name and gives the answer the test has
    // set, which is OK by default.
    seams.restart = [this](const std::string& service) {
      restarts_.push_back(service);
      return restart_answer_;
    };
    updater_ = std::make_unique<Updater>(std::move(config), std::move(version), log_.logger,
                                         manager_, std::move(seams));
    return *updater_;
  }

  // Reads the record through a footprint of its own over the same files, so a test sees what was
  // stored rather than the updater's own state.
  UpdateRecord RecordOf() const {
    service::InstallLayout layout;
    layout.home = std::string(kelvarin::testing::kUpdaterTestHome);
    return UpdateRecord(std::make_shared<footprint::Footprint>(layout, files_, log_.logger));
  }

  std::size_t Logged(std::string_view message) const {
    return log_.log->WithMessage(message).size();
  }

  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
  std::ostringstream progress_;  // the copies' progress bars
  std::shared_ptr<MemoryFileSystem> files_ = std::make_shared<MemoryFileSystem>();
  std::shared_ptr<kelvarin::testing::FakeManager> manager_;
  std::shared_ptr<ScriptedReleaseClient> client_;
  std::shared_ptr<kelvarin::testing::AutoAdvanceClock> clock_ =
      std::make_shared<kelvarin::testing::AutoAdvanceClock>();
  int clients_made_ = 0;
  std::vector<std::string> restarts_;
  Status restart_answer_;
  std::unique_ptr<Updater> updater_;
};

TEST_F(UpdaterTest, ComparesTheNewestReleaseWithTheRunningVersion) {
  struct Case {
    std::string current;
    std::string latest;
    bool available;
    std::string record;
  };
  // The rows cover both sides of the comparison. A leading "v" is accepted, 1.0.0 is newer than
  // 1.0.0-beta, and 1.5.0-rc.1 is skipped although it is newer than 1.0.0, because the default
  // settings do not allow prereleases.
  const std::vector<Case> cases = {
      {"1.0.0", "1.1.0", true, "Update available"},
      {"v1.0.0", "1.0.1", true, "Update available"},
      {"1.1.0", "1.1.0", false, "Already running latest version"},
      {"1.2.0", "1.1.0", false, "Already running latest version"},
      {"1.0.0", "1.5.0-rc.1", false, "Skipping prerelease version"},
      {"1.0.0-beta", "1.0.0", true, "Update available"},
      {"garbage", "1.1.0", false, "Failed to parse current version"},
      {"1.0.0", "not-a-version", false, "Failed to parse latest version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + " -> " + c.latest);
    // The log keeps growing over the cases and some share a message, so each one checks for
    // exactly one more entry.
    const std::size_t before = Logged(c.record);
    client_->Offer(kelvarin::testing::ReleaseOf(c.latest, "notes", "https://releases.example/x"));
    const UpdateOutcome outcome =
        MakeUpdater(DefaultConfig(), c.current).CheckForUpdate(kNoDeadline);
    // Versions that cannot be parsed are logged and offer no update, but they do not fail the
    // check.
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().Message();
    EXPECT_EQ(outcome.result.UpdateAvailable, c.available);
    EXPECT_EQ(outcome.result.LatestVersion, c.latest);
    EXPECT_EQ(outcome.result.ReleaseURL, "https://releases.example/x");
    EXPECT_EQ(Logged(c.record), before + 1);
  }
}

TEST_F(UpdaterTest, OnlyTheAgentsOwnRepositoryIsEverAsked) {
  struct Case {
    std::string owner;
    std::string repository;
    std::string error;
  };
  // In the second row both settings are wrong and the owner is the one reported, because it is
  // checked first.
  const std::vector<Case> cases = {
      {"someone", "collector", "self-update GitHubOwner override rejected: someone"},
      {"someone", "other", "self-update GitHubOwner override rejected: someone"},
      {"kelvarin", "other", "self-update GitHubRepo override rejected: other"},
  };
  for (const Case& c : cases) {
    config::SelfUpdateConfig config = DefaultConfig();
    config.GitHubOwner = c.owner;
    config.GitHubRepo = c.repository;
    Updater& updater = MakeUpdater(config);
    // Both entry points must refuse with the same error and still fill in the current version.
    for (const UpdateOutcome& outcome :
         {updater.CheckForUpdate(kNoDeadline), updater.PerformUpdate(kNoDeadline)}) {
      ASSERT_FALSE(outcome.status.ok());
      EXPECT_EQ(outcome.status.error().Message(), c.error);
      EXPECT_EQ(outcome.result.CurrentVersion, "1.0.0");
    }
  }
  // The settings are checked before the factory is called, so not even a client is made for a
  // foreign repository.
  EXPECT_EQ(clients_made_, 0);
  EXPECT_EQ(files_->Content(kInstalledPath), kOldBinary);
}

TEST_F(UpdaterTest, ADevelopmentBuildNeverAsksAndAMissingReleaseIsNoUpdate) {
  for (const char* version : {"dev", ""}) {
    const UpdateOutcome outcome = MakeUpdater(DefaultConfig(), version).PerformUpdate(kNoDeadline);
    EXPECT_TRUE(outcome.status.ok());
    EXPECT_FALSE(outcome.result.UpdateAvailable);
  }
  EXPECT_EQ(clients_made_, 0);
  // One entry for "dev" and one for the empty version; each PerformUpdate runs a single check.
  EXPECT_EQ(Logged("Skipping update check for development version"), 2u);

  // No release at all is a normal answer: the status is OK and LatestVersion stays empty.
  client_->Offer(std::nullopt);
  const UpdateOutcome none = MakeUpdater().CheckForUpdate(kNoDeadline);
  EXPECT_TRUE(none.status.ok());
  EXPECT_EQ(none.result.LatestVersion, "");
  EXPECT_EQ(Logged("No release found for current platform"), 1u);

  // A failed query, unlike a missing release, is an error, and the text names the step in front of
  // the cause.
  client_->FailDetection(Error("rate limited"));
  const UpdateOutcome failed = MakeUpdater().CheckForUpdate(kNoDeadline);
  ASSERT_FALSE(failed.status.ok());
  EXPECT_EQ(failed.status.error().Message(), "failed to detect latest version: rate limited");
}

TEST_F(UpdaterTest, AnAppliedUpdateReplacesTheInstalledExecutableAndLeavesNoBackup) {
  // With the default AfterUpdate no restart is announced, so the backup goes as soon as the new
  // build has passed validation.
  const UpdateOutcome outcome = MakeUpdater().PerformUpdate(kNoDeadline);
  ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().Message();
  EXPECT_TRUE(outcome.result.UpdatePerformed);
  EXPECT_TRUE(outcome.result.RestartRequired);
  EXPECT_EQ(client_->Targets(), (std::vector<std::string>{kInstalledPath}))
      << "the installed copy, whichever copy runs the update";
  EXPECT_EQ(files_->Content(kInstalledPath), kNewBinary);
  EXPECT_FALSE(files_->Exists(std::string(kInstalledPath) + ".bak"));
  EXPECT_EQ(Logged("Update completed successfully, restart required"), 1u);
  EXPECT_TRUE(restarts_.empty()) << "PerformUpdate leaves the restart to its caller";
}

// Whatever goes wrong after the backup, the previous executable is back byte for byte.
TEST_F(UpdaterTest, AFailedReplacementPutsThePreviousExecutableBack) {
  struct Case {
    const char* name;
    std::function<void(UpdaterTest&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"checksum mismatch",
       [](UpdaterTest& t) { t.client_->FailUpdate(Error("checksum mismatch for asset")); },
       "failed to update binary: checksum mismatch for asset"},
      {"broken swap",
       [](UpdaterTest& t) {
         // The target receives the broken content and the update then fails, so the old build can
         // only be back if the backup was renamed over it.
         t.client_->Install(t.files_, "half written");
         t.client_->FailUpdate(Error("rename failed"));
       },
       "failed to update binary: rename failed"},
      {"one byte short of a megabyte",
       [](UpdaterTest& t) {
         // 1,048,575 bytes, the largest size still rejected. UpdateTo itself succeeds here, so
         // this row reaches the restore after validation, not the one after a failed replacement.
         t.client_->Install(t.files_, std::string(kMinimumBinarySize - 1, 'n'));
       },
       "new binary failed validation: binary too small, likely corrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    // Gives each case a new client, so a failure scripted for one does not carry over to the next.
    // `arrange` has to run after this, since it sets up the new client.
    SetUp();
    c.arrange(*this);
    const std::size_t restored = Logged("Successfully restored previous binary from backup");
    const UpdateOutcome outcome = MakeUpdater().PerformUpdate(kNoDeadline);
    ASSERT_FALSE(outcome.status.ok());
    EXPECT_EQ(outcome.status.error().Message(), c.error);
    // The error text must be in the result as well as in the status.
    EXPECT_EQ(outcome.result.Error, c.error);
    EXPECT_FALSE(outcome.result.UpdatePerformed);
    EXPECT_EQ(files_->Content(kInstalledPath), kOldBinary);
    // The restore moves the backup, so none may be left beside the executable.
    EXPECT_FALSE(files_->Exists(std::string(kInstalledPath) + ".bak"));
    EXPECT_EQ(Logged("Successfully restored previous binary from backup"), restored + 1);
  }
}

TEST_F(UpdaterTest, ABackupThatCannotBeMadeStopsBeforeAnythingIsReplaced) {
  // The backup is the first step that has to create a file, so the update ends there.
  files_->FailOn(MemoryFileSystem::Op::kCreate, "", Error("disk full"));
  const UpdateOutcome outcome = MakeUpdater().PerformUpdate(kNoDeadline);
  ASSERT_FALSE(outcome.status.ok());
  EXPECT_EQ(outcome.status.error().Message(), "failed to backup current binary: disk full");
  // No targets means UpdateTo was never called.
  EXPECT_TRUE(client_->Targets().empty());
  EXPECT_EQ(files_->Content(kInstalledPath), kOldBinary);
}

TEST_F(UpdaterTest, ApplyingNeedsAResultThatFoundARelease) {
  // The check succeeds but its result holds no release, which is what ApplyUpdate refuses.
  client_->Offer(std::nullopt);
  Updater& updater = MakeUpdater();
  UpdateOutcome checked = updater.CheckForUpdate(kNoDeadline);
  ASSERT_TRUE(checked.status.ok());
  const UpdateOutcome applied = updater.ApplyUpdate(kNoDeadline, std::move(checked.result));
  ASSERT_FALSE(applied.status.ok());
  EXPECT_EQ(applied.status.error().Message(), "no cached release; call CheckForUpdate first");
}

TEST_F(UpdaterTest, TheRestartAfterAnUpdateOnlyConcernsARunningService) {
  // No service has been set up in the manager yet, so the update succeeds and the restart step has
  // nothing to do.
  EXPECT_TRUE(MakeUpdater().PerformUpdateWithRestart(kNoDeadline).status.ok());
  EXPECT_EQ(Logged("Not running as a service, signaling for restart"), 1u);

  manager_->SetService(true, false);
  // The update just made left the new build installed; the old one goes back so that the next
  // update starts from the same state.
  files_->AddFile(kInstalledPath, kOldBinary);
  EXPECT_TRUE(MakeUpdater().PerformUpdateWithRestart(kNoDeadline).status.ok());
  EXPECT_EQ(Logged("Service is not running, no restart needed"), 1u);
  // Neither a missing nor a stopped service may reach the restart seam.
  EXPECT_TRUE(restarts_.empty());

  manager_->SetService(true, true);
  files_->AddFile(kInstalledPath, kOldBinary);
  // With the service running the seam is called at last, and its error becomes the outcome's,
  // behind a prefix saying that the update itself went through.
  restart_answer_ = Error("access is denied");
  const UpdateOutcome outcome = MakeUpdater().PerformUpdateWithRestart(kNoDeadline);
  ASSERT_FALSE(outcome.status.ok());
  EXPECT_EQ(outcome.status.error().Message(),
            "update successful but restart failed: access is denied");
  EXPECT_TRUE(outcome.result.UpdatePerformed) << "the new executable stays";
  EXPECT_EQ(files_->Content(kInstalledPath), kNewBinary);
  EXPECT_EQ(restarts_, (std::vector<std::string>{"kelvarin-collector"}));
}

// Without a restart seam, the service manager restarts the service and the updater waits until
// it runs again.
TEST_F(UpdaterTest, ThePlatformRestartGoesThroughTheServiceManager) {
  manager_->SetService(true, true);
  // Built directly because MakeUpdater would install the recording restart. No update has been
  // applied, so there is no record and the plain restart path runs.
  Updater updater(DefaultConfig(), "1.0.0", log_.logger, manager_,
                  kelvarin::testing::SeamsOver(client_, files_, log_.logger, clock_, progress_));
  EXPECT_TRUE(updater.RestartService().ok());
  EXPECT_EQ(manager_->Operations(),
            (std::vector<std::string>{"RestartService kelvarin-collector"}));

  // The same updater is used again; the manager's refusal is returned at once, with the failed
  // step named in front.
  manager_->AnswerOperation("RestartService", Error("timeout"));
  const Status failed = updater.RestartService();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "failed to restart service: timeout");
}

// Only a restart of the running service can prove an update: for it, the previous executable is
// kept beside the new one and the update recorded.
TEST_F(UpdaterTest, ThePreviousExecutableIsKeptOnlyForARestartThatWillProveTheUpdate) {
  struct Case {
    const char* name;
    AfterUpdate after;
    bool running;
    bool kept;
  };
  // `running` and `after` must both hold for the backup to be kept; the first and last rows each
  // lack one of them.
  const Case cases[] = {
      {"no restart follows", AfterUpdate::kNoRestart, true, false},
      {"the service restarts onto it", AfterUpdate::kRestartFollows, true, true},
      {"no service runs", AfterUpdate::kRestartFollows, false, false},
  };
  const std::string backup = std::string(kInstalledPath) + ".bak";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp does not clear files_, so without a new file system the backup and record kept by one
    // case would still be there in the next.
    files_ = std::make_shared<MemoryFileSystem>();
    SetUp();
    manager_->SetService(true, c.running);
    Updater& updater = MakeUpdater();
    const UpdateOutcome outcome = updater.PerformUpdate(kNoDeadline, c.after);
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().Message();
    EXPECT_EQ(files_->Content(kInstalledPath), kNewBinary);
    // Content gives nullopt for a file that does not exist, so one comparison covers both the kept
    // bytes and the absence of a backup.
    EXPECT_EQ(files_->Content(backup),
              c.kept ? std::optional<std::string>(kOldBinary) : std::nullopt);
    // The backup and the record must agree: both present for the proving restart, neither
    // otherwise. The record has to name the old and new versions and both paths, since the
    // rollback works from them.
    const Result<std::optional<PendingUpdate>> recorded = RecordOf().Read();
    ASSERT_TRUE(recorded.ok());
    EXPECT_EQ(*recorded, c.kept ? std::optional<PendingUpdate>(PendingUpdate{
                                      "1.0.0", "1.1.0", kInstalledPath, backup, "", ""})
                                : std::nullopt);
  }
}

// Without a restart seam (the `update` command), the updater's own restart proves the update it
// applied, or puts the previous executable back.
TEST_F(UpdaterTest, TheUpdatersOwnRestartProvesTheUpdateOrRollsItBack) {
  struct Case {
    const char* name;
    bool healthy;
    std::string error;
    std::string installed;
  };
  // An empty error means success. In the second row the message carries both prefixes, the
  // updater's and the verifier's, and the old build is installed again.
  const Case cases[] = {
      {"healthy", true, "", kNewBinary},
      {"stops at once", false,
       "update successful but restart failed: update to 1.1.0 rolled back: the service stopped",
       kOldBinary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_ = std::make_shared<MemoryFileSystem>();
    SetUp();
    manager_->SetService(true, true);
    UpdaterSeams seams =
        kelvarin::testing::SeamsOver(client_, files_, log_.logger, clock_, progress_);
    // Taken before the seams are moved into the updater, because the hook needs the footprint to
    // write the health mark where the verifier looks for it.
    const std::shared_ptr<footprint::Footprint> home = seams.footprint;
    // The hook holds `c` and `home` by reference, which works because it is used only within this
    // iteration; the next SetUp makes a new manager without it.
    manager_->OnOperation([&](const std::string& operation) {
      if (!operation.starts_with("RestartService")) return;
      if (c.healthy) {
        (void)HealthMarker(home).Write({"1.1.0", "boot-2"});
      } else {
        // A service that stops right after the restart is enough to trigger the rollback, with no
        // mark involved.
        manager_->SetService(true, false);
      }
    });
    Updater updater(DefaultConfig(), "1.0.0", log_.logger, manager_, std::move(seams));
    const UpdateOutcome outcome = updater.PerformUpdateWithRestart(kNoDeadline);
    EXPECT_EQ(outcome.status.ok() ? "" : outcome.status.error().Message(), c.error);
    EXPECT_EQ(files_->Content(kInstalledPath), c.installed);
    // Gone in both cases, for different reasons: removed once the update is proved, or moved back
    // over the new build by the rollback.
    EXPECT_FALSE(files_->Exists(std::string(kInstalledPath) + ".bak"));
    // Only the first operation is compared, because the rollback adds more of its own after the
    // restart.
    EXPECT_EQ(manager_->Operations().front(), "RestartService kelvarin-collector");
  }
}

}  // namespace
}  // namespace kelvarin::selfupdate

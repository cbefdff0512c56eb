/*
 * Drives RestartAndVerify against an in-memory file system, a fake service manager and a test
 * clock, then checks the files, the update record and the log it leaves. The fixture starts from
 * an update to 1.1.0 that is already applied and recorded; Play scripts how the service reacts to
 * a restart, and Verify runs the code under test. Play has to come before Verify, because the
 * reaction is a hook that runs while the manager carries out its operations. The cases cover a
 * proved update, the rollbacks, a rollback that fails, a kept executable in use and a cancelled
 * wait.
 */
#include "selfupdate/update_verification.hpp"

#include <gtest/gtest.h>

#include "selfupdate/health_marker.hpp"
#include "support/auto_clock.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::selfupdate {
namespace {

constexpr char kHome[] = "/opt/kelvarin";
constexpr char kExecutable[] = "/opt/kelvarin/bin/kelvarin-collector";
constexpr char kPrevious[] = "/opt/kelvarin/bin/kelvarin-collector.bak";
constexpr char kRecordPath[] = "/opt/kelvarin/update_pending.json";

// What the service does when it is restarted onto version 1.1.0.
enum class Restarted { kHealthy, kStopsAtOnce, kSilent, kMarksTheOldVersion, kFailsToRestart };

// An update from 1.0.0 to 1.1.0 applied to the running service and recorded, as the updater
// leaves it, and a service that behaves as a test says when restarted.
class UpdateVerificationTest : public ::testing::Test {
 public:
  void SetUp() override {
    files_->AddFolder(kHome);
    files_->AddFile(kExecutable, "new build");
    files_->AddFile(kPrevious, "old build");
    service::InstallLayout layout;
    layout.home = kHome;
    footprint_ = std::make_shared<footprint::Footprint>(layout, files_, log_.logger);
    // The record has to exist before the restart: the tests judge the outcome by whether it is
    // cleared, gains a failure reason or stays as it was.
    ASSERT_TRUE(UpdateRecord(footprint_).Write(update_).ok());
    // Installed and running, so a behaviour that changes nothing, such as kSilent, leaves the
    // service running.
    manager_.SetService(true, true);
  }

  void Play(Restarted behaviour) {
    // Operations arrive as text, the operation followed by the service name, and are matched by
    // prefix. Stop and start change the running state under every behaviour, so the rollback's own
    // steps take effect; only the restart depends on `behaviour`.
    manager_.OnOperation([this, behaviour](const std::string& operation) {
      if (operation.starts_with("StopService")) manager_.SetService(true, false);
      if (operation.starts_with("StartService")) manager_.SetService(true, true);
      if (!operation.starts_with("RestartService")) return;
      switch (behaviour) {
        case Restarted::kHealthy:
          (void)HealthMarker(footprint_).Write({"1.1.0", "boot-2"});
          break;
        // A mark does arrive, but it names 1.0.0 while the update is to 1.1.0, so it must not
        // count as proof. The rollback case for it expects the same reason as for silence.
        case Restarted::kMarksTheOldVersion:
          (void)HealthMarker(footprint_).Write({"1.0.0", "boot-1"});
          break;
        // Both leave the service installed but stopped; they differ in the restart's own answer,
        // which is set after the hook.
        case Restarted::kStopsAtOnce:
        case Restarted::kFailsToRestart:
          manager_.SetService(true, false);
          break;
        case Restarted::kSilent:
          break;
      }
    });
    if (behaviour == Restarted::kFailsToRestart)
      manager_.AnswerOperation("RestartService", Error("timed out"));
  }

  Status Verify(const Context& ctx = Context::Background()) {
    return RestartAndVerify(ctx,
                            {manager_, footprint_, *clock_, *log_.logger,
                             [this](const platform::ProcessSpec& spec) {
                               // Only notes what would be launched, so no process runs and a test
                               // can count the removals. The default status tells the verifier
                               // that the launch worked.
                               removals_started_.push_back(spec);
                               return Status{};
                             }},
                            update_);
  }

  // An unreadable record and an absent one both give nullopt, so a test that expects a record
  // fails in either case.
  std::optional<PendingUpdate> Recorded() const {
    Result<std::optional<PendingUpdate>> read = UpdateRecord(footprint_).Read();
    return read.ok() ? *read : std::nullopt;
  }

  // One value serves as the written record, the argument of RestartAndVerify and the expected
  // content, so comparing it with Recorded() shows a change in any compared field.
  const PendingUpdate update_{"1.0.0", "1.1.0", kExecutable, kPrevious, "cmd-7", ""};
  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
  std::shared_ptr<kelvarin::testing::MemoryFileSystem> files_ =
      std::make_shared<kelvarin::testing::MemoryFileSystem>();
  std::shared_ptr<footprint::Footprint> footprint_;
  kelvarin::testing::FakeManager manager_;
  std::shared_ptr<kelvarin::testing::AutoAdvanceClock> clock_ =
      std::make_shared<kelvarin::testing::AutoAdvanceClock>();
  std::vector<platform::ProcessSpec> removals_started_;
};

TEST_F(UpdateVerificationTest, AHealthyUpdateDropsThePreviousVersionAndItsRecord) {
  Play(Restarted::kHealthy);
  const Status verified = Verify();
  ASSERT_TRUE(verified.ok()) << verified.error().Message();
  EXPECT_EQ(manager_.Operations(), std::vector<std::string>{"RestartService kelvarin-collector"});
  EXPECT_EQ(files_->Content(kExecutable), "new build");
  EXPECT_FALSE(files_->Exists(kPrevious));
  EXPECT_FALSE(files_->Exists(kRecordPath));
  EXPECT_EQ(log_.log->WithMessage("Update proved healthy; the previous version is removed").size(),
            1u);
}

struct RollbackCase {
  Restarted behaviour;
  std::string why;
  std::vector<std::string> operations;
};

// GoogleTest prints a failing parameter through this operator, so the case is named by its reason.
std::ostream& operator<<(std::ostream& out, const RollbackCase& c) { return out << c.why; }

class UpdateRollbackTest : public UpdateVerificationTest,
                           public ::testing::WithParamInterface<RollbackCase> {};

// Whatever makes the new version fail, the old one runs again and the record says why, for the
// daemon that comes up to report; the Event Log hears it from the verifier.
TEST_P(UpdateRollbackTest, TheOldVersionRunsAgainAndTheRecordSaysWhy) {
  const RollbackCase& c = GetParam();
  Play(c.behaviour);
  const Clock::TimePoint began = clock_->Now();
  const Status verified = Verify();
  const std::string reason = "update to 1.1.0 rolled back: " + c.why;
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().Message(), reason);
  EXPECT_EQ(manager_.Operations(), c.operations);
  EXPECT_TRUE(manager_.IsServiceRunning("kelvarin-collector"));
  EXPECT_EQ(files_->Content(kExecutable), "old build");
  EXPECT_FALSE(files_->Exists(kPrevious));
  // The whole record is compared, so the rollback may add the reason but must keep the versions
  // and paths.
  PendingUpdate failed = update_;
  failed.failure = reason;
  EXPECT_EQ(Recorded(), failed);
  const auto logged = log_.log->WithMessage(reason);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "error");
  // Without an accepted mark the full 120 s must pass on the test clock before the rollback; a
  // stopped service or a failed restart is not held to that time.
  if (c.why.starts_with("no health signal")) {
    EXPECT_GE(clock_->Now() - began, kHealthWait);
  }
}

// StopService is expected only where the service still runs after the restart, as in the two cases
// without an accepted mark. The other two leave it stopped, so the rollback goes straight to
// StartService.
INSTANTIATE_TEST_SUITE_P(
    UpdateVerification, UpdateRollbackTest,
    ::testing::Values(
        RollbackCase{Restarted::kStopsAtOnce,
                     "the service stopped",
                     {"RestartService kelvarin-collector", "StartService kelvarin-collector"}},
        RollbackCase{Restarted::kSilent,
                     "no health signal within 120 s",
                     {"RestartService kelvarin-collector", "StopService kelvarin-collector",
                      "StartService kelvarin-collector"}},
        RollbackCase{Restarted::kMarksTheOldVersion,
                     "no health signal within 120 s",
                     {"RestartService kelvarin-collector", "StopService kelvarin-collector",
                      "StartService kelvarin-collector"}},
        RollbackCase{Restarted::kFailsToRestart,
                     "restart failed: timed out",
                     {"RestartService kelvarin-collector", "StartService kelvarin-collector"}}));

TEST_F(UpdateVerificationTest, APreviousVersionThatCannotBePutBackIsSaidSoAndTheServiceStarted) {
  Play(Restarted::kStopsAtOnce);
  // The rename that puts the old build back fails, and the high count makes a repeated attempt
  // fail too.
  files_->FailOn(kelvarin::testing::MemoryFileSystem::Op::kRename, kExecutable,
                 Error("sharing violation"), /*times=*/1000);
  const Status verified = Verify();
  ASSERT_FALSE(verified.ok());
  EXPECT_TRUE(verified.error().Message().starts_with(
      "update to 1.1.0 failed and could not be rolled back: the service stopped; "))
      << verified.error().Message();
  EXPECT_EQ(log_.log
                ->WithMessage("CRITICAL: the previous executable could not be put back \u2014 "
                              "manual intervention required")
                .size(),
            1u);
  EXPECT_EQ(files_->Content(kPrevious), "old build") << "kept for the operator";
  // A rollback that fails still ends by starting the service, rather than leaving it stopped.
  EXPECT_EQ(manager_.Operations().back(), "StartService kelvarin-collector");
  ASSERT_TRUE(Recorded().has_value());
  EXPECT_EQ(Recorded()->failure, verified.error().Message());
}

// The verifier may run from the previous executable, which Windows will not remove while it
// runs: the removal then waits for the verifier to exit.
TEST_F(UpdateVerificationTest, APreviousVersionInUseIsRemovedAfterTheVerifierExits) {
  Play(Restarted::kHealthy);
  // The update is proved and only the removal of the old file fails. That must not become an
  // error: one removal goes to the starter and the record is cleared without waiting for the file
  // to disappear.
  files_->FailOn(kelvarin::testing::MemoryFileSystem::Op::kRemove, kPrevious,
                 Error("access denied"));
  ASSERT_TRUE(Verify().ok());
  ASSERT_EQ(removals_started_.size(), 1u);
  EXPECT_FALSE(files_->Exists(kRecordPath));
}

TEST_F(UpdateVerificationTest, AWaitCutShortLeavesTheUpdateUnprovedAndInPlace) {
  Play(Restarted::kSilent);
  const Context stopping = Context::Background().WithCancel();
  // Cancelled before Verify begins, and the service stays silent, so neither a mark nor a stop can
  // decide the outcome first.
  stopping.Cancel();
  const Status verified = Verify(stopping);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().Message(), "update verification cut short; the update stays unproved");
  EXPECT_EQ(files_->Content(kExecutable), "new build");
  EXPECT_EQ(files_->Content(kPrevious), "old build");
  // The record is unchanged, with no failure reason added, so a later restart can still prove the
  // update.
  EXPECT_EQ(Recorded(), update_);
}

}  // namespace
}  // namespace kelvarin::selfupdate

/*
 * Runs the `update` command over a scripted release source, an in-memory file system and a fake
 * service manager, then compares the exact text printed, the installed binary's bytes and the
 * restarts requested. SetUp wires the fakes into a State, and each Run builds a fresh Updater over
 * the same fakes, so what a test scripts on the client beforehand decides what that Run meets. The
 * last test builds the daemon's updater from configuration alone and looks at the warnings it
 * logs.
 */
#include "app/self_update.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/auto_clock.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"
#include "support/scripted_release_client.hpp"

namespace kelvarin::app {
namespace {

using kelvarin::testing::ScriptedReleaseClient;

constexpr char kInstalledCopy[] = "/opt/kelvarin/bin/kelvarin-collector";

// The `update` command of an agent at 1.0.0, printing into a string.
class UpdateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installed copy is filled with 'o' and the release with 'n', both of the same length, so
    // one content comparison tells whether the file was replaced.
    files_->AddFile(kInstalledCopy, std::string(selfupdate::kMinimumBinarySize, 'o'));
    client_->Install(files_, std::string(selfupdate::kMinimumBinarySize, 'n'));
    kelvarin::testing::FakeManager::Paths paths;
    paths.system_binary = kInstalledCopy;
    manager_ = std::make_shared<kelvarin::testing::FakeManager>(paths);
    state_ = State::New(config::NewFromEnvironment({}).config, AppInfo{"1.0.0", "c", "d", "b"});
    // The logger and the factory are set before anything calls sm(), which creates the manager
    // once from the values of that moment and then keeps it.
    state_->Logger = log_.logger;
    state_->Out = &out_;
    // InvokedName drops the directory and `.exe`, which is why the expected hint reads `kvc
    // update`.
    state_->Argv0 = "C:\\Tools\\kvc.exe";
    state_->ManagerFactory = [this](service::Dependencies) { return manager_; };
  }

  // Clears the output first, so the returned text belongs to this call alone. Switch names are
  // given without dashes. A failure of the command is not asserted here but handed back through
  // `status` when the caller passes one.
  std::string Run(const std::vector<std::string>& switches, Status* status = nullptr) {
    selfupdate::UpdaterSeams seams = kelvarin::testing::SeamsOver(
        client_, files_, log_.logger, std::make_shared<kelvarin::testing::AutoAdvanceClock>(),
        progress_);
    // Records the service name instead of restarting anything, so tests can check both that a
    // restart was requested and for which service.
    seams.restart = [this](const std::string& service) {
      restarts_.push_back(service);
      return Status();
    };
    // The running version given here matches the one in the State's AppInfo, so the printed
    // current version and the comparison with the release agree.
    selfupdate::Updater updater(config::SelfUpdateConfig{true, 24, "kelvarin", "collector", false},
                                "1.0.0", log_.logger, manager_, std::move(seams));
    Invocation invocation;
    invocation.command = "update";
    for (const std::string& name : switches) invocation.switches[name] = true;
    out_.str("");
    const Status result = RunUpdate(Context::Background(), *state_, updater, invocation);
    if (status != nullptr) *status = result;
    return out_.str();
  }

  void Offer(const std::string& version) { client_->Offer(kelvarin::testing::ReleaseOf(version)); }

  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
  std::ostringstream progress_;  // the copies' progress bars
  std::shared_ptr<kelvarin::testing::MemoryFileSystem> files_ =
      std::make_shared<kelvarin::testing::MemoryFileSystem>();
  std::shared_ptr<ScriptedReleaseClient> client_ = std::make_shared<ScriptedReleaseClient>();
  std::shared_ptr<kelvarin::testing::FakeManager> manager_;
  std::unique_ptr<State> state_;
  std::ostringstream out_;
  // SetUp does not clear this, so it accumulates over all the Runs of one test.
  std::vector<std::string> restarts_;
};

TEST_F(UpdateCommandTest, PrintsWhatItFoundAndWhatItDid) {
  struct Case {
    std::string latest;  // empty: no release
    std::vector<std::string> switches;
    std::string printed;
    bool replaced;
  };
  const std::string head = "Current version: 1.0.0\nChecking for updates...\n";
  // `check` wins over `force`: with both, no download line appears. Without a release the "Latest
  // version" line is left out. `force` at an equal version gets as far as the download message,
  // but the old bytes stay and the command still succeeds.
  const std::vector<Case> cases = {
      {"1.1.0",
       {"check"},
       head + "Latest version:  1.1.0\nUpdate available!\n\nTo apply the "
              "update, run: kvc update\n",
       false},
      {"1.0.0", {"check", "force"}, head + "Latest version:  1.0.0\n", false},
      {"1.0.0", {}, head + "Latest version:  1.0.0\nYou are running the latest version.\n", false},
      {"", {}, head + "You are running the latest version.\n", false},
      {"1.0.0",
       {"force"},
       head + "Latest version:  1.0.0\n\nDownloading and installing "
              "update...\nNo update was "
              "performed.\n",
       false},
      {"1.1.0",
       {"no-restart"},
       head + "Latest version:  1.1.0\nUpdate available!\n\nDownloading and "
              "installing "
              "update...\nSuccessfully updated to version 1.1.0\nRestart "
              "required to apply the "
              "update.\nRun: sudo systemctl restart kelvarin-collector (or "
              "equivalent for your "
              "platform)\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latest);
    // Writes the 'o' copy again and makes a new manager and State, so the outcome of one case
    // cannot leak into the next. The file system, the client and `restarts_` remain the same
    // objects throughout the loop.
    TearDown();
    SetUp();
    if (c.latest.empty()) {
      // No release at all is scripted as nullopt, not as a release with an empty version.
      client_->Offer(std::nullopt);
    } else {
      Offer(c.latest);
    }
    Status status;
    EXPECT_EQ(Run(c.switches, &status), c.printed);
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(files_->Content(kInstalledCopy),
              std::string(selfupdate::kMinimumBinarySize, c.replaced ? 'n' : 'o'));
    EXPECT_TRUE(restarts_.empty()) << "--no-restart and checks leave the service as it was";
  }
}

TEST_F(UpdateCommandTest, AnAppliedUpdateRestartsTheRunningServiceAndFailuresAreWrapped) {
  // Installed and running: the state in which an applied update is followed by a restart.
  manager_->SetService(true, true);
  Offer("1.1.0");
  Status status;
  const std::string printed = Run({}, &status);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  // The success line must be the last one: the "Restart required" advice belongs only to updates
  // that leave the service alone.
  EXPECT_TRUE(printed.ends_with("Successfully updated to version 1.1.0\n")) << printed;
  EXPECT_EQ(restarts_, (std::vector<std::string>{"kelvarin-collector"}));

  client_->FailDetection(Error("rate limited"));
  Run({}, &status);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(),
            "failed to check for updates: failed to "
            "detect latest version: rate limited");

  // Offering a release again ends the detection failure scripted above, as the expected message
  // now comes from the later, installing step.
  Offer("1.2.0");
  client_->FailUpdate(Error("checksum mismatch"));
  Run({}, &status);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(),
            "failed to perform update: failed to update binary: checksum mismatch");
}

// A schedule interval that is not positive falls back to the default, with a warning, as the
// daemon's other periods do.
TEST(DaemonSelfUpdaterTest, AnIntervalThatIsNotPositiveFallsBackToTheDefault) {
  // "24" is the control case: a valid interval must log no warning, while "0" and "-3" must each
  // log exactly one. The log is new in each round, so the counts do not add up.
  for (const char* hours : {"0", "-3", "24"}) {
    SCOPED_TRACE(hours);
    const kelvarin::testing::TestLogger log = kelvarin::testing::MakeTestLogger();
    const std::unique_ptr<State> state = State::New(
        config::NewFromEnvironment({{"SELF_UPDATE_CHECK_INTERVAL_HOURS", hours}}).config,
        AppInfo{"1.0.0", "c", "d", "b"});
    state->Logger = log.logger;
    state->ManagerFactory = [](service::Dependencies) {
      return std::make_shared<kelvarin::testing::FakeManager>();
    };
    // A bad interval is not fatal: the updater is still built.
    EXPECT_NE(NewDaemonSelfUpdater(*state), nullptr);
    const auto warnings = log.log->WithMessage("invalid loop period; using the default");
    // The string_view makes this a comparison of characters; comparing the `const char*` directly
    // would compare addresses.
    ASSERT_EQ(warnings.size(), std::string_view(hours) == "24" ? 0u : 1u);
    if (!warnings.empty()) {
      EXPECT_EQ(warnings[0]["setting"], "SELF_UPDATE_CHECK_INTERVAL_HOURS");
    }
  }
}

}  // namespace
}  // namespace kelvarin::app

/*
 * Drives whole runs of the finalizer over an in-memory file system, a fake service manager and a
 * scripted osquery runner. The fixture replaces only the sleep, the reporter and the shell start,
 * each with a recorder, so the finalizer's default operations do the removing through the
 * footprint. SetUp fills the fakes, MakeSetup binds them into a setup, and Run consumes that
 * setup. Tests change the fakes or the setup before the run, then compare the recorded reports,
 * sleeps, service operations and remaining paths.
 */
#include "uninstall/finalizer.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/environment.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"
#include "support/scripted_runner.hpp"

namespace kelvarin::uninstall {
namespace {

using FinalizerOp = kelvarin::testing::MemoryFileSystem::Op;
using std::chrono::milliseconds;

// Reports are recorded as status|result|error. A milestone ends in a bar because its error is
// empty, and a failure has two bars in a row because its result is empty.
constexpr std::string_view kServiceRemovedReport = "in_progress|service and unit removed|";
constexpr std::string_view kDataRemovedReport = "in_progress|collected data removed|";
constexpr std::string_view kDoneReport = "done|agent fully removed|";

// The fake manager, making the agent's folders when asked for the environment file's path as
// the machine's manager does.
class FolderMakingManager final : public service::Manager {
 public:
  FolderMakingManager(std::shared_ptr<kelvarin::testing::FakeManager> inner,
                      std::shared_ptr<kelvarin::testing::MemoryFileSystem> files,
                      std::vector<std::string> folders)
      : inner_(std::move(inner)), files_(std::move(files)), folders_(std::move(folders)) {}

  Result<std::string> GetEnvironmentFilePath() override {
    // The folders are made on every call, so asking for this path after the executables are
    // removed would bring the bin folder back, and the successful run's check that it is gone
    // would fail.
    for (const std::string& folder : folders_) {
      Result<platform::DirectoryOutcome> made =
          files_->EnsureProtectedFolder(folder, platform::DirectoryAccess::kUsersReadExecute);
      if (!made.ok()) return made.error();
    }
    return inner_->GetEnvironmentFilePath();
  }
  // The other calls go straight to the fake, so the state and answers a test sets on manager_ hold
  // through this wrapper and the operations are recorded there.
  Status CreateService(const std::string& path) override { return inner_->CreateService(path); }
  std::string GetOSQueryBinaryPath() override { return inner_->GetOSQueryBinaryPath(); }
  std::string GetServiceFilePath() override { return inner_->GetServiceFilePath(); }
  std::string GetServiceName() override { return inner_->GetServiceName(); }
  models::ServiceStatus GetServiceStatus() override { return inner_->GetServiceStatus(); }
  std::string GetSystemBinaryPath() override { return inner_->GetSystemBinaryPath(); }
  Status InstallServiceUnit(const std::string& path) override {
    return inner_->InstallServiceUnit(path);
  }
  bool IsServiceRunning(const std::string& name) override { return inner_->IsServiceRunning(name); }
  Status RemoveService() override { return inner_->RemoveService(); }
  Status RestartService(const std::string& name) override { return inner_->RestartService(name); }
  bool ServiceExists(const std::string& name) override { return inner_->ServiceExists(name); }
  Status StartService(const std::string& name) override { return inner_->StartService(name); }
  Status StopService(const std::string& name) override { return inner_->StopService(name); }
  Status WriteEnvironmentFile(const std::string& text) override {
    return inner_->WriteEnvironmentFile(text);
  }

 private:
  const std::shared_ptr<kelvarin::testing::FakeManager> inner_;
  const std::shared_ptr<kelvarin::testing::MemoryFileSystem> files_;
  const std::vector<std::string> folders_;
};

class FinalizerTest : public ::testing::Test {
 public:
  static constexpr std::string_view kBin = "/data/kelvarin/bin";
  static constexpr std::string_view kBinary = "/data/kelvarin/bin/kelvarin-collector";
  static constexpr std::string_view kEnvFile = "/data/kelvarin/collector.env";
  static constexpr std::string_view kSelf = "/data/kelvarin/finalizer/kvc-finalizer-42";
  static constexpr std::string_view kDataDir = "/var/results";
  static constexpr std::string_view kOSQueryDir = "/programs/osquery";

  void SetUp() override {
    files_->AddFile(std::string(kBinary), "agent");
    files_->AddFile(std::string(kBinary) + ".bak", "previous agent");
    files_->AddFile(std::string(kBin) + "/osqueryi", "managed osquery");
    files_->AddFile(std::string(kEnvFile), "TOKEN=device-secret\n");
    files_->AddFile(std::string(kSelf), "agent");
    files_->AddFile(std::string(kDataDir) + "/a.json", "{}");
    files_->AddFile(std::string(kDataDir) + "/b.json", "{}");
    files_->AddFile(std::string(kOSQueryDir) + "/osqueryi", "osquery");
    // Not the release the agent manages, so by default a run leaves the osquery folder alone.
    runner_->Answer("--version", std::string("osqueryi version 5.12.1\n"));
    // Installed but already stopped: the first poll ends the wait, and the grace period is the
    // only sleep.
    manager_->SetService(true, false);
  }

  // Binds the fakes as they are at this moment; a test that replaces files_, manager_ or log_ must
  // do so before this call. The callbacks write into the fixture, which has to outlive the run.
  FinalizerSetup MakeSetup() {
    FinalizerSetup setup;
    setup.ServiceManager = std::make_shared<FolderMakingManager>(
        manager_, files_, std::vector<std::string>{"/data/kelvarin", std::string(kBin)});
    setup.Reporter = [this](const Context&, const std::string& command_id,
                            const models::CommandResult& result) {
      EXPECT_EQ(command_id, "cmd-7");
      reports_.push_back(result.Status + "|" + result.Result + "|" + result.Error);
      // Noted at the moment of each report, because after the run the file is gone and could no
      // longer show that it outlived the last report.
      env_file_at_report_.push_back(Present(kEnvFile));
      return report_answer_;
    };
    setup.Logger = log_.logger;
    setup.CommandID = "cmd-7";
    setup.DataDir = std::string(kDataDir);
    setup.SelfPath = std::string(kSelf);
    // Returns at once, so no test really waits. The default WaitStopped polls with this same
    // operation, so its pauses are recorded after the grace period.
    setup.Ops.Sleep = [this](milliseconds duration) {
      sleeps_.push_back(duration);
      if (stop_after_sleeps_ > 0 && sleeps_.size() == stop_after_sleeps_)
        manager_->SetService(true, false);
    };
    setup.footprint = std::make_shared<footprint::Footprint>(
        service::PosixLayout("/data", "kelvarin-collector"), files_, log_.logger);
    setup.osquery_runner = runner_;
    // Only records the request and deletes nothing, so the finalizer's own copy is still in files_
    // after a successful run.
    setup.start_shell = [this](const platform::ProcessSpec& spec) {
      shells_.push_back(spec);
      return Status();
    };
    setup.out = &out_;
    return setup;
  }

  Status Run(FinalizerSetup setup) {
    return Finalizer(std::move(setup)).Run(Context::Background());
  }
  Status Run() { return Run(MakeSetup()); }

  bool Present(std::string_view path) const { return files_->Exists(std::string(path)); }

  std::shared_ptr<kelvarin::testing::MemoryFileSystem> files_ =
      std::make_shared<kelvarin::testing::MemoryFileSystem>();
  static kelvarin::testing::FakeManager::Paths ManagerPaths() {
    return {.osquery = std::string(kOSQueryDir) + "/osqueryi",
            .system_binary = std::string(kBinary),
            .service_file = "",
            .environment_file = std::string(kEnvFile),
            .service_name = "kelvarin-collector"};
  }

  std::shared_ptr<kelvarin::testing::FakeManager> manager_ =
      std::make_shared<kelvarin::testing::FakeManager>(ManagerPaths());
  std::shared_ptr<kelvarin::testing::ScriptedRunner> runner_ =
      std::make_shared<kelvarin::testing::ScriptedRunner>();
  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
  std::ostringstream out_;
  std::vector<std::string> reports_;
  std::vector<bool> env_file_at_report_;
  std::vector<milliseconds> sleeps_;
  // Counts the grace period as the first sleep; zero leaves the service's state alone.
  std::size_t stop_after_sleeps_ = 0;
  std::vector<platform::ProcessSpec> shells_;
  Status report_answer_;
};

// The backend is told each milestone even when it does not answer; the credentials stay until
// it has been told "done", and the finalizer's own copy goes once it has exited.
TEST_F(FinalizerTest, ASuccessfulRunReportsThreeMilestonesAndLeavesNothingBehind) {
  // Each report gets this error back, and the run must still go on to its end.
  report_answer_ = Error("report command cmd-7: unexpected status 503");
  const Status finished = Run();
  ASSERT_TRUE(finished.ok()) << finished.error().Message();
  EXPECT_EQ(reports_,
            (std::vector<std::string>{std::string(kServiceRemovedReport),
                                      std::string(kDataRemovedReport), std::string(kDoneReport)}));
  EXPECT_EQ(env_file_at_report_, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(manager_->Operations(),
            (std::vector<std::string>{"StopService kelvarin-collector", "RemoveService"}));
  EXPECT_EQ(sleeps_, std::vector<milliseconds>{milliseconds(3000)}) << "the grace period";
  // The removal of the bin folder has its result ignored by the run, so only this check shows that
  // it worked. The finalizer's copy is not listed, since the recorded shell never ran.
  for (const std::string_view gone : {kBinary, kEnvFile, kBin, kDataDir}) {
    EXPECT_FALSE(Present(gone)) << gone;
  }
  EXPECT_FALSE(Present(std::string(kBinary) + ".bak"));
  EXPECT_TRUE(Present(kOSQueryDir)) << "not the pinned release";
  ASSERT_EQ(shells_.size(), 1u);
  if (platform::OperatingSystemName() == "windows") {
    // The first ping goes out at once and the others follow a second apart, so three pings make
    // the two-second delay. The single & lets the deletion run whatever ping returned.
    EXPECT_EQ(shells_[0].raw_command_line,
              "cmd.exe /c ping 127.0.0.1 -n 3 >nul & del /f /q \"" + std::string(kSelf) + "\"");
  } else {
    // The path is an argument of its own at the end, and the delay is passed as text.
    EXPECT_EQ(shells_[0].args.back(), kSelf);
    EXPECT_EQ(shells_[0].args[3], "2");
  }
}

TEST_F(FinalizerTest, TheAgentsOwnOSQueryGoesWithIt) {
  // Takes the place of the version given in SetUp; this one counts as the agent's own.
  runner_->Answer("--version", std::string("osqueryi version 5.19.0\n"));
  ASSERT_TRUE(Run().ok());
  EXPECT_FALSE(Present(kOSQueryDir));
  EXPECT_EQ(out_.str(), "Removed osquery directory: " + std::string(kOSQueryDir) + "\n");
}

TEST_F(FinalizerTest, AFailedStepIsReportedByNameAndNothingFollowsIt) {
  struct Case {
    std::string step;
    // Puts the failure either into the fakes through the fixture or into the setup, after
    // MakeSetup and before the run.
    std::function<void(FinalizerTest&, FinalizerSetup&)> fault;
    std::vector<std::string> reports;
    std::string error;
    // Paths the failed step could not remove or that later steps would have removed.
    std::vector<std::string> still_there;
  };
  const std::string binary(kBinary);
  const std::string data_file = std::string(kDataDir) + "/a.json";
  const Case cases[] = {
      {"stop-service",
       [](FinalizerTest&, FinalizerSetup& setup) {
         // The fake service is already stopped, so the default wait would succeed; a filled
         // operation is kept and only empty ones get a default.
         setup.Ops.WaitStopped = [](const std::string&) { return Error("query failed"); };
       },
       {"failed||stop-service: query failed"},
       "query failed",
       {data_file, binary}},
      {"service-removed",
       [](FinalizerTest& test, FinalizerSetup&) {
         // The run ignores what StopService returns, so this error can first surface when the
         // service is removed.
         test.manager_->AnswerOperations(Error("DeleteService: access denied"));
       },
       {"failed||service-removed: DeleteService: access denied"},
       "DeleteService: access denied",
       {data_file, binary}},
      {"data-wiped",
       [data_file](FinalizerTest& test, FinalizerSetup&) {
         // One file that cannot be removed fails the wipe of the whole tree, with that file's
         // error unchanged.
         test.files_->FailOn(FinalizerOp::kRemove, data_file, Error("in use"));
       },
       {std::string(kServiceRemovedReport), "failed||data-wiped: in use"},
       "in use",
       {data_file, binary}},
      {"delete-binary",
       [binary](FinalizerTest& test, FinalizerSetup&) {
         // The data is already gone by this step, so only the bin folder is checked: osqueryi
         // still in it shows that the folder's removal did not follow.
         test.files_->FailOn(FinalizerOp::kRemove, binary, Error("access denied"));
       },
       {std::string(kServiceRemovedReport), std::string(kDataRemovedReport),
        "failed||delete-binary: access denied"},
       "access denied",
       {binary, std::string(kBin) + "/osqueryi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Removals and faults of one case would carry over into the next. The new fakes must be in
    // place before SetUp, called by hand here because the framework calls it once per test, fills
    // them and MakeSetup captures them.
    files_ = std::make_shared<kelvarin::testing::MemoryFileSystem>();
    manager_ = std::make_shared<kelvarin::testing::FakeManager>(ManagerPaths());
    SetUp();
    reports_.clear();
    shells_.clear();
    // A new log for each case, so that exactly one failure record can be expected below.
    const kelvarin::testing::TestLogger log = kelvarin::testing::MakeTestLogger();
    log_ = log;
    FinalizerSetup setup = MakeSetup();
    c.fault(*this, setup);

    const Status failed = Run(std::move(setup));
    ASSERT_FALSE(failed.ok());
    // The returned error is the bare cause; the step name is added only in the report and the log
    // record.
    EXPECT_EQ(failed.error().Message(), c.error);
    EXPECT_EQ(reports_, c.reports);
    for (const std::string& path : c.still_there) EXPECT_TRUE(Present(path)) << path;
    EXPECT_TRUE(Present(kEnvFile)) << "the credentials stay";
    EXPECT_TRUE(shells_.empty()) << "the copy stays";
    const auto records = log.log->WithMessage("uninstall finalizer failed");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["step"], c.step);
    EXPECT_EQ(records[0]["level"], "error");
  }
}

TEST_F(FinalizerTest, AMissingDataFolderIsNoFailure) {
  // The last, empty name removes the folder itself, after its files.
  for (const char* name : {"/a.json", "/b.json", ""})
    ASSERT_TRUE(files_->Remove(std::string(kDataDir) + name).ok());
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_.back(), kDoneReport);
}

TEST_F(FinalizerTest, AServiceThatKeepsRunningFailsAfterSixtyPollsWithNothingRemoved) {
  manager_->SetService(true, true);
  const std::vector<std::string> before = files_->Paths();
  const Status failed = Run();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "service kelvarin-collector did not stop in time");
  EXPECT_EQ(reports_, std::vector<std::string>{
                          "failed||stop-service: service kelvarin-collector did not stop in time"});
  // One grace period, then a pause after each of the 60 polls, the last included: 61 entries, of
  // which the polls make 60 x 500 ms = 30 seconds in a real run.
  std::vector<milliseconds> expected_sleeps(61, milliseconds(500));
  expected_sleeps[0] = milliseconds(3000);
  EXPECT_EQ(sleeps_, expected_sleeps);
  // RemoveService is never asked while the service still runs.
  EXPECT_EQ(manager_->Operations(), std::vector<std::string>{"StopService kelvarin-collector"});
  EXPECT_EQ(files_->Paths(), before);
}

TEST_F(FinalizerTest, PollingEndsAsSoonAsTheServiceHasStopped) {
  manager_->SetService(true, true);
  stop_after_sleeps_ = 4;  // the grace period and three polls
  ASSERT_TRUE(Run().ok());
  // The service stops during the fourth sleep, so the fourth poll finds it stopped and returns
  // without a fifth.
  EXPECT_EQ(sleeps_.size(), 4u);
  EXPECT_EQ(reports_.back(), kDoneReport);
}

// With no service found, the stop and the wait are skipped, but the removal is still asked for and
// its error ends the run.
TEST_F(FinalizerTest, WithoutAServiceTheRemovalFailsWithTheSystemsAnswer) {
  manager_->SetService(false, false);
  manager_->AnswerOperations(
      Error("OpenService: The specified service does not exist as an installed service."));
  ASSERT_FALSE(Run().ok());
  EXPECT_EQ(manager_->Operations(), std::vector<std::string>{"RemoveService"});
  EXPECT_EQ(reports_,
            std::vector<std::string>{"failed||service-removed: OpenService: The specified service "
                                     "does not exist as an installed service."});
}

}  // namespace
}  // namespace kelvarin::uninstall

/*
 * Drives the service commands with a fake manager that answers with a chosen service state and
 * records the operations asked of it. SetUp connects the State to that fake and to a string
 * stream, so each test can compare the printed text, the returned error and the recorded
 * operations. Because a State keeps the first manager it gets, a test that wants a new fake also
 * has to make a new State.
 */
#include "app/service_commands.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_manager.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::app {
namespace {

class ServiceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_->Logger = testing::MakeTestLogger().logger;
    // Reads `manager_` when called, not now, so a fake swapped in before the State's first sm()
    // call is the one used.
    state_->ManagerFactory = [this](service::Dependencies) { return manager_; };
    state_->Out = &out_;
  }

  std::unique_ptr<State> state_ =
      State::New(config::NewFromEnvironment({}).config, AppInfo{"1.0.0", "c", "d", "b"});
  std::shared_ptr<testing::FakeManager> manager_ = std::make_shared<testing::FakeManager>();
  std::ostringstream out_;
};

TEST_F(ServiceCommandsTest, StatusPrintsTheRecordAndDetailsOnlyWhenVerboseAndInstalled) {
  struct Case {
    bool installed, running, verbose;
    std::string status_lines;
    bool details;
  };
  // The first case is verbose but has no raw output, since the service is not installed, and the
  // second is not verbose: neither may print the details section. Only the third meets both
  // conditions.
  const Case cases[] = {
      {false, false, true,
       "Status:           not installed\nInstalled:        false\nRunning:          false\n",
       false},
      {true, false, false,
       "Status:           stopped\nInstalled:        true\nRunning:          false\n", false},
      {true, true, true,
       "Status:           running\nInstalled:        true\nRunning:          true\n", true},
  };
  for (const Case& c : cases) {
    out_.str("");
    manager_->SetService(c.installed, c.running, c.installed ? "State: 4\nBinaryPath: x" : "");
    state_->Verbose = c.verbose;
    ASSERT_TRUE(ShowStatus(Context::Background(), *state_).ok());
    std::string expected =
        "=== Kelvarin Collector Service Status ===\n"
        "Service Name:     kelvarin-collector\n" +
        c.status_lines +
        "Service File:     /opt/kelvarin/kelvarin-collector.service\n"
        "Binary Path:      /opt/kelvarin/kelvarin-collector\n";
    if (c.details) expected += "\n=== Service Details ===\nState: 4\nBinaryPath: x\n";
    EXPECT_EQ(out_.str(), expected);
  }
}

TEST_F(ServiceCommandsTest, StopActsOnlyOnARunningServiceAndWrapsItsFailure) {
  struct Case {
    bool installed, running;
    Status answer;
    std::string printed, error;
    bool stop_requested;
  };
  // An empty `error` means success. In the last case the "Stopping" line is still expected, as it
  // is printed before the attempt, but the success line is not.
  const Case cases[] = {
      {false, false, {}, "", "service 'kelvarin-collector' is not installed", false},
      {true, false, {}, "Service 'kelvarin-collector' is not running\n", "", false},
      {true,
       true,
       {},
       "Stopping service 'kelvarin-collector'...\nService 'kelvarin-collector' stopped "
       "successfully\n",
       "",
       true},
      {true, true, Error("timeout waiting for service to stop"),
       "Stopping service 'kelvarin-collector'...\n",
       "failed to stop service: timeout waiting for service to stop", true},
  };
  for (const Case& c : cases) {
    out_.str("");
    // A new fake starts with an empty operation list. The State is replaced too, because the old
    // one would go on using its cached manager, and SetUp then wires the new pair together.
    manager_ = std::make_shared<testing::FakeManager>();
    state_ = State::New(config::NewFromEnvironment({}).config, AppInfo{});
    SetUp();
    manager_->SetService(c.installed, c.running);
    manager_->AnswerOperations(c.answer);
    const Status stopped = StopServiceCommand(Context::Background(), *state_);
    EXPECT_EQ(stopped.ok() ? "" : stopped.error().Message(), c.error);
    EXPECT_EQ(out_.str(), c.printed);
    // The existence and running queries do not show up in this list, so it holds the stop request
    // or nothing.
    EXPECT_EQ(manager_->Operations(),
              c.stop_requested ? std::vector<std::string>{"StopService kelvarin-collector"}
                               : std::vector<std::string>{});
  }
}

TEST_F(ServiceCommandsTest, ServiceInstallNeedsElevationAndOtherwiseOnlyInstallsTheUnit) {
  // The probe is called on each install, so replacing it further down changes the answer for the
  // same State.
  state_->Elevation = [] { return Result<bool>(false); };
  const Status refused = ServiceInstall(Context::Background(), *state_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "this program must be run as administrator");
  EXPECT_TRUE(manager_->Operations().empty());

  state_->Elevation = [] { return Result<bool>(true); };
  ASSERT_TRUE(ServiceInstall(Context::Background(), *state_).ok());
  // The path is the manager's own system binary path. A single entry also proves that the install
  // does not start the service.
  EXPECT_EQ(manager_->Operations(),
            std::vector<std::string>{"InstallServiceUnit /opt/kelvarin/kelvarin-collector"});
}

}  // namespace
}  // namespace kelvarin::app

/*
 * Exercises ServiceControl against a service manager held in memory and a clock that moves on by
 * itself, so waits of thirty seconds or a minute cost no real time. Tests put a service into
 * `system_` with Install, bend its answers through `script`, run one operation, and then check the
 * returned Status, the recorded calls, the elapsed clock time and the log. The recorded call texts
 * carry the weight: counting "Start " or "Query " proves that something was not asked or not
 * repeated. Some tests swap in a fresh system halfway, while the clock and the log run on through
 * the whole test.
 */
#include "service/control.hpp"

#include <gtest/gtest.h>

#include "service/fake_service_system_test.hpp"
#include "support/auto_clock.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::service {
namespace {

using testing::FakeService;
using testing::FakeServiceSystem;

constexpr char kName[] = "kelvarin-collector";

class ServiceControlTest : public ::testing::Test {
 protected:
  // Built anew for each use because a ServiceControl keeps the system pointer it was given: after
  // a test replaces `system_`, only a control made later talks to the new one.
  ServiceControl Control() { return ServiceControl(system_, clock_, log_.logger); }

  // Creates the entry on first use, but on a later call changes only the state. Settings such as
  // queries_before_change, and a request still pending, carry over from the earlier Install in the
  // same test.
  FakeService& Install(ServiceState state) {
    FakeService& service = system_->services[kName];
    service.state = state;
    return service;
  }

  // The executable path holds a space and the environment file path does not, so the command line
  // check sees both the quoted and the unquoted form.
  ServiceSpec Spec() {
    return {kName, "C:\\Program Data\\Kelvarin\\bin\\KelvarinCollector.exe",
            [] { return Result<std::string>("C:\\ProgramData\\Kelvarin\\collector.env"); }};
  }

  Clock::Duration Elapsed() const { return clock_->Now() - start_; }

  std::shared_ptr<FakeServiceSystem> system_ = std::make_shared<FakeServiceSystem>();
  std::shared_ptr<kelvarin::testing::AutoAdvanceClock> clock_ =
      std::make_shared<kelvarin::testing::AutoAdvanceClock>();
  // Reads clock_, so it must stay declared after it: members are initialized in declaration order.
  const Clock::TimePoint start_ = clock_->Now();
  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
};

TEST_F(ServiceControlTest, StateQuestionsAnswerFalseOnEveryFailure) {
  EXPECT_FALSE(Control().Exists(kName));
  EXPECT_FALSE(Control().IsRunning(kName));
  Install(ServiceState::kStartPending);
  EXPECT_TRUE(Control().Exists(kName));
  EXPECT_FALSE(Control().IsRunning(kName)) << "a pending state is not running";
  Install(ServiceState::kRunning);
  EXPECT_TRUE(Control().IsRunning(kName));
  // The service is still installed and running here, so the two false answers below can come only
  // from the refused connection.
  system_->script.connect = Error("Access is denied.");
  EXPECT_FALSE(Control().Exists(kName));
  EXPECT_FALSE(Control().IsRunning(kName));
}

TEST_F(ServiceControlTest, StopAndStartReturnAtOnceWhenTheServiceIsAlreadyThere) {
  Install(ServiceState::kStopped);
  ASSERT_TRUE(Control().Stop(kName).ok());
  EXPECT_EQ(system_->CountCalls("Stop "), 0);
  Install(ServiceState::kRunning);
  ASSERT_TRUE(Control().Start(kName).ok());
  EXPECT_EQ(system_->CountCalls("Start "), 0);
  // The fake records a call when each handle is destroyed, so the last two entries show the order:
  // first the service handle, then the connection it came from.
  EXPECT_EQ(system_->calls.back(), "Disconnect") << "the service handle closes first";
  EXPECT_EQ(system_->calls[system_->calls.size() - 2], std::string("Close ") + kName);
}

TEST_F(ServiceControlTest, StopAndStartPollEveryHalfSecondUntilTheStateArrives) {
  // After the stop request four queries still answer RUNNING and the fifth answers STOPPED. Four
  // waits of 500 ms lie between them, which gives exactly the two seconds expected below.
  Install(ServiceState::kRunning).queries_before_change = 4;
  ASSERT_TRUE(Control().Stop(kName).ok());
  EXPECT_EQ(Elapsed(), std::chrono::seconds(2));

  // Two starts are answered "locked" and the third is accepted, hence three recorded starts. The
  // four slow queries set above still apply to this start.
  system_->script.locked_start_answers = 2;  // as right after a create
  ASSERT_TRUE(Control().Start(kName).ok());
  EXPECT_EQ(system_->CountCalls("Start "), 3);
  EXPECT_TRUE(Control().IsRunning(kName));
}

TEST_F(ServiceControlTest, WaitsEndAfterThirtySecondsWithTheirTimeoutText) {
  // With -1 the requested state never arrives, so only the timeout can end the wait.
  Install(ServiceState::kRunning).queries_before_change = -1;
  const Status stopped = Control().Stop(kName);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().Message(), "timeout waiting for service to stop");
  EXPECT_GE(Elapsed(), std::chrono::seconds(30));
  EXPECT_LE(Elapsed(), std::chrono::milliseconds(31'000));
  // One query before the request, then one at 0, 0.5, 1.0 and so on up to 30.0 seconds, makes 1 +
  // 61 = 62. The tolerance of one leaves room for how the last poll meets the deadline.
  EXPECT_NEAR(system_->CountCalls("Query "), 62, 1) << "about every half second";

  Install(ServiceState::kStopped).queries_before_change = -1;
  const Status started = Control().Start(kName);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().Message(), "timeout waiting for service to start");
}

TEST_F(ServiceControlTest, FailuresCarryTheOperationsTexts) {
  struct Case {
    std::string name;
    std::function<void(FakeServiceSystem&)> arrange;
    std::function<Status(const ServiceControl&)> act;
    std::string message;
  };
  // Each row arranges a fresh fake, runs one operation and names the full error text, prefix
  // included. The 1000 locked answers are there to outlast the retry time, so that the lock itself
  // becomes the reported failure.
  const std::vector<Case> cases = {
      {"connect", [](FakeServiceSystem& s) { s.script.connect = Error("Access is denied."); },
       [](const ServiceControl& c) { return c.Stop(kName); },
       "failed to connect to service control manager: Access is denied."},
      {"absent", [](FakeServiceSystem&) {}, [](const ServiceControl& c) { return c.Start(kName); },
       "failed to open service: The specified service does not exist as an installed service."},
      {"stop refused, restart does not start",
       [](FakeServiceSystem& s) {
         // Replaces the stopped state set by the loop: a service already stopped would get no stop
         // request, and the scripted refusal would never be reached.
         s.services[kName].state = ServiceState::kRunning;
         s.script.stop_request = Error("The service cannot accept control messages.");
       },
       [](const ServiceControl& c) { return c.Restart(kName); },
       "failed to send stop command: The service cannot accept control messages."},
      {"database stays locked", [](FakeServiceSystem& s) { s.script.locked_start_answers = 1000; },
       [](const ServiceControl& c) { return c.Start(kName); }, "failed to start service: locked"},
      {"remove absent", [](FakeServiceSystem&) {},
       [](const ServiceControl& c) { return c.Remove(kName); },
       "The specified service does not exist as an installed service."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    system_ = std::make_shared<FakeServiceSystem>();
    // The two absent rows need an empty system, since their error comes from opening a service
    // that is not there.
    if (test.name != "absent" && test.name != "remove absent") Install(ServiceState::kStopped);
    test.arrange(*system_);
    const Status status = test.act(Control());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().Message(), test.message);
    if (test.name.starts_with("stop refused")) {
      EXPECT_EQ(system_->CountCalls("Start "), 0);
      // The fake refuses the stop before noting a target state, so the service must still be
      // running after the failed restart.
      EXPECT_EQ(system_->services[kName].state, ServiceState::kRunning);
    }
  }
  // The log is shared by all rows, and only "remove absent" calls Remove, so exactly one warning
  // may have gathered by now.
  EXPECT_EQ(log_.log->WithMessage("failed to remove Event Log source").size(), 1u);
}

TEST_F(ServiceControlTest, CreateRegistersEverySettingAndStartsWithoutWaiting) {
  // No earlier service exists here, so nothing has to be stopped or waited out, and the zero
  // queries checked below speak for the start alone.
  ASSERT_TRUE(Control().Create(Spec()).ok());
  const FakeService& created = system_->services.at(kName);
  EXPECT_EQ(created.config.binary_path,
            "\"C:\\Program Data\\Kelvarin\\bin\\KelvarinCollector.exe\" daemon --env-file "
            "C:\\ProgramData\\Kelvarin\\collector.env");
  EXPECT_EQ(created.config.display_name, "Kelvarin Collector");
  EXPECT_EQ(created.config.description,
            "Kelvarin Collector Service <https://www.kelvarin.example>");
  EXPECT_EQ(created.dependencies, (std::vector<std::string>{"Tcpip", "Dnscache"}));
  EXPECT_TRUE(created.delayed_auto_start);
  using std::chrono::milliseconds;
  EXPECT_EQ(
      created.recovery.restart_delays,
      (std::vector<milliseconds>{milliseconds(30000), milliseconds(60000), milliseconds(120000),
                                 milliseconds(300000), milliseconds(600000)}));
  EXPECT_EQ(created.recovery.reset_period, std::chrono::seconds(3600));
  EXPECT_EQ(system_->event_sources, std::vector<std::string>{kName});
  EXPECT_EQ(system_->CountCalls("Start "), 1);
  EXPECT_EQ(system_->CountCalls("Query "), 0) << "no wait for RUNNING";
  EXPECT_TRUE(log_.log->WithMessage("failed to register Event Log source").empty());
}

TEST_F(ServiceControlTest, CreateReplacesARunningServiceAndWarnsAboutItsEventSource) {
  // Create erases this entry from the map while replacing the service, so `old` must not be used
  // once Create has run.
  FakeService& old = Install(ServiceState::kRunning);
  // Counted only from the deletion on: three opens still succeed, and the fourth finds the service
  // gone. That makes the removal wait log at least one "still marked" message.
  old.opens_before_gone = 3;
  // Registering the event source now fails, yet Create must succeed: the failure may only show up
  // as the last message in the list below.
  system_->script.event_source_exists = true;
  ASSERT_TRUE(Control().Create(Spec()).ok());
  EXPECT_EQ(system_->CountCalls("Stop "), 1);
  EXPECT_EQ(system_->CountCalls("Delete "), 1);
  EXPECT_EQ(system_->CountCalls("Create "), 1);
  EXPECT_EQ(system_->CountCalls("Start "), 1);
  // Checks that each message was logged at least once, not in which order.
  for (const char* message :
       {"existing service found, removing before re-creation", "stopping running service",
        "service stopped successfully",
        "waiting for Windows SCM to fully remove the previous service",
        "service still marked for deletion, waiting...", "previous service removed successfully",
        "failed to register Event Log source"}) {
    EXPECT_FALSE(log_.log->WithMessage(message).empty()) << message;
  }
}

TEST_F(ServiceControlTest, CreateGivesUpWhenTheOldServiceIsHeldForAMinute) {
  // Stopped, so no stop is needed and the whole wait falls to the removal. With -1 the deleted
  // service can be opened forever, as if another program held it.
  Install(ServiceState::kStopped).opens_before_gone = -1;
  const Status created = Control().Create(Spec());
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().Message(),
            "timed out after 1m0s waiting for previous service to be fully removed \u2014 close "
            "services.msc or any tool that may hold a handle, then retry");
  EXPECT_EQ(system_->CountCalls("Create "), 0);
  EXPECT_EQ(log_.log->WithMessage("timed out waiting for service removal").size(), 1u);
}

TEST_F(ServiceControlTest, DelayedStartRefusedAsUnsupportedKeepsTheServiceOtherFailuresUndoIt) {
  // The error code makes the difference, not the text: with kErrSettingUnsupported the service is
  // kept and one message logged, while the same setting failing without that code undoes the
  // creation.
  system_->script.delayed_auto_start =
      Error("The system call level is not correct.", kErrSettingUnsupported);
  ASSERT_TRUE(Control().Create(Spec()).ok());
  EXPECT_FALSE(system_->services.at(kName).marked_for_deletion);
  EXPECT_EQ(log_.log
                ->WithMessage("delayed automatic start is not supported here; the service starts "
                              "automatically")
                .size(),
            1u);

  system_ = std::make_shared<FakeServiceSystem>();
  system_->script.delayed_auto_start = Error("Access is denied.");
  const Status created = Control().Create(Spec());
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().Message(), "failed to create service: Access is denied.");
  // The entry can still be looked up because the fake drops a deleted service only when it is next
  // opened, and nothing opens it after the deletion.
  EXPECT_TRUE(system_->services.at(kName).marked_for_deletion);
  EXPECT_EQ(system_->CountCalls("Start "), 0);
}

TEST_F(ServiceControlTest, DetailsTakeOneOfThreeForms) {
  EXPECT_EQ(Control().Details(kName),
            "error: The specified service does not exist as an installed service.");
  FakeService& service = Install(ServiceState::kStartPending);
  // The values stand in the order of the stored configuration's fields; the trailing 2 is the
  // start type. The 2 after "State:" comes from the pending state instead.
  service.config = {"\"C:\\a b\\x.exe\" daemon", "Kelvarin Collector", "desc", 2};
  EXPECT_EQ(Control().Details(kName),
            "State: 2\nBinaryPath: \"C:\\a b\\x.exe\" daemon\nDisplayName: Kelvarin "
            "Collector\nDescription: desc\nStartType: 2");
  // The state is read before the configuration, so its line survives when only the configuration
  // query fails.
  system_->script.query_config = Error("Access is denied.");
  EXPECT_EQ(Control().Details(kName), "State: 2\nError getting config: Access is denied.");
}

}  // namespace
}  // namespace kelvarin::service

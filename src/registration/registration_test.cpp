/*
 * Runs the whole registration sequence against files in memory, a scripted osquery, a fake service
 * manager and a fake backend, then checks what each was asked to do and what the operator reads.
 * SetUp arranges a machine on which every step succeeds; a test changes the part it is about and
 * then registers. The order of service operations is compared as a whole list, so an extra stop or
 * start fails a test as surely as a missing one. Retry time is measured on the injected clock.
 */
#include "registration/registration.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "installer/osquery_version.hpp"
#include "platform/environment.hpp"
#include "support/auto_clock.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"
#include "support/no_retry_client.hpp"
#include "support/scripted_runner.hpp"

namespace kelvarin::registration {
namespace {

namespace paths = kelvarin::testing::backend_path;
using kelvarin::testing::Answer;
using kelvarin::testing::MemoryFileSystem;
using namespace std::chrono_literals;

constexpr char kHome[] = "/opt/kelvarin";
constexpr char kBin[] = "/opt/kelvarin/bin";
constexpr char kTarget[] = "/opt/kelvarin/bin/kelvarin-collector";
constexpr char kOSQuery[] = "/opt/kelvarin/bin/osqueryi";
// Outside the installation folder and a file of its own, so a default run has to copy it.
constexpr char kSource[] = "/home/admin/Downloads/kelvarin-collector";
// The same text as the queries in CollectSystemInfo. The scripted answers are set under it, so the
// two must change together.
constexpr char kSystemInfo[] = "SELECT * FROM system_info;";
constexpr char kOSVersion[] = "SELECT * FROM os_version;";

// The system binary here must be the path given to the fake manager in SetUp: the copy's target
// comes from the manager, while the footprint works from this layout.
service::InstallLayout Layout() {
  service::InstallLayout layout;
  layout.home = kHome;
  layout.bin = kBin;
  layout.system_binary = kTarget;
  layout.environment_file = std::string(kHome) + "/collector.env";
  layout.osquery_primary = kOSQuery;
  return layout;
}

// A machine with the pinned osquery in place, the new agent in the administrator's downloads,
// a fake service manager and a fake backend.
class RegistrationTest : public ::testing::Test {
 public:  // the case tables arrange the fixture from outside the test's own class
  // Makes a new backend, service manager and footprint and sets the scripted answers again, so a
  // test can call it for a second round. The file system, log, streams and counters are created
  // with the fixture and keep what an earlier round left in them.
  void SetUp() override {
    backend_ = std::move(kelvarin::testing::FakeBackend::Start().value());
    backend_->SetAnswer(paths::kRegister,
                        Answer::Json(201, R"({"status":"ok","agent_id":"agent-7"})"));
    files_->AddFolder(kHome);
    files_->AddFolder(kBin);
    files_->AddFile(kOSQuery, "osquery");
    files_->AddFile(kSource, "agent executable");
    // A version the installer accepts, so the sequence gets past its first step; a 4.x answer ends
    // it there.
    runner_->Answer("--version", std::string("osqueryi version 5.19.0\n"));
    // Some columns, such as hardware_model and physical_memory, are left out on purpose: the first
    // test checks that they reach the backend as empty strings.
    runner_->Answer(kSystemInfo,
                    std::string(R"([{"hostname":"pc-1","computer_name":"PC-1","uuid":"u-1",)"
                                R"("cpu_brand":"Brand","cpu_logical_cores":"8"}])"));
    runner_->Answer(kOSVersion, std::string(R"([{"name":"Microsoft Windows 11 Pro",)"
                                            R"("platform":"windows","version":"10.0.22631",)"
                                            R"("arch":"64-bit"}])"));
    kelvarin::testing::FakeManager::Paths manager_paths;
    manager_paths.osquery = kOSQuery;
    manager_paths.system_binary = kTarget;
    manager_ = std::make_shared<kelvarin::testing::FakeManager>(manager_paths);

    // Built from an empty environment, so the settings of the machine running the tests play no
    // part. Only the base URL is replaced; the registration path stays the default, and must match
    // the one the fake backend answers.
    config::Config config = config::NewFromEnvironment({}).config;
    config.KelvarinAPIBaseUrl = backend_->BaseUrl();
    sequence_.Config = std::make_shared<config::SharedConfig>(config);
    sequence_.Logger = log_.logger;
    // The network case expects exactly one request after a dropped connection, so the client must
    // not send it again.
    sequence_.HTTPClient = kelvarin::testing::NoRetryPlatformClient().value();
    sequence_.Token = "device-token";
    sequence_.ServiceManager = manager_;
    sequence_.OSQueryPath = kOSQuery;
    sequence_.EnvironmentContent = "TOKEN=device-token\n";
    sequence_.Footprint =
        std::make_shared<footprint::Footprint>(Layout(), files_, log_.logger, &progress_);
    // Reads first_collection_ when it is called, not when it is set up, so a test can still choose
    // the outcome after SetUp.
    sequence_.InitialQueries = [this](const Context&) {
      ++first_collections_;
      return first_collection_;
    };
    sequence_.Clock = clock_;
    sequence_.OSQueryRunner = runner_;
    // Stands in for the real probe, so the tests do not depend on the rights of the account that
    // runs them.
    sequence_.Elevation = [] { return Result<bool>(true); };
    sequence_.ExecutablePath = [] { return Result<std::string>(std::string(kSource)); };
    sequence_.Out = &out_;
  }

  // Turns the status into text: empty for success, otherwise the message. Comparing with an empty
  // string then prints the actual error when a test fails.
  std::string Register() {
    const Status status = sequence_.Register(Context::Background());
    return status.ok() ? "" : status.error().Message();
  }

  // Gives null JSON unless exactly one registration was sent, so a missing or repeated request
  // shows up as a failed comparison instead of an access outside the list.
  nlohmann::json RegistrationBody() const {
    const auto requests = backend_->RequestsTo(paths::kRegister);
    return requests.size() == 1 ? nlohmann::json::parse(requests[0].body) : nlohmann::json();
  }

  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
  std::unique_ptr<kelvarin::testing::FakeBackend> backend_;
  std::shared_ptr<MemoryFileSystem> files_ = std::make_shared<MemoryFileSystem>();
  std::shared_ptr<kelvarin::testing::ScriptedRunner> runner_ =
      std::make_shared<kelvarin::testing::ScriptedRunner>();
  std::shared_ptr<kelvarin::testing::FakeManager> manager_;
  std::shared_ptr<kelvarin::testing::AutoAdvanceClock> clock_ =
      std::make_shared<kelvarin::testing::AutoAdvanceClock>();
  std::ostringstream out_;
  std::ostringstream progress_;
  int first_collections_ = 0;
  Status first_collection_;
  // Declared last and so destroyed first: it holds a plain pointer to out_, its footprint was
  // given one to progress_, and its first collection captures the fixture.
  Registration sequence_;
};

TEST_F(RegistrationTest, PlacesTheAgentCreatesTheServiceReportsTheMachineAndCollects) {
  ASSERT_EQ(Register(), "");
  EXPECT_EQ(files_->Content(kTarget), "agent executable");
  // The copy is written beside the target under this name and then renamed, so nothing may remain
  // of it after a success.
  EXPECT_FALSE(files_->Exists(std::string(kTarget) + ".tmp"));
  EXPECT_EQ(manager_->Operations(), (std::vector<std::string>{
                                        "WriteEnvironmentFile",
                                        std::string("CreateService ") + kTarget,
                                    }))
      << "no service before: nothing to stop or start around the copy";

  const auto requests = backend_->RequestsTo(paths::kRegister);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), "Bearer device-token");
  EXPECT_EQ(requests[0].HeaderValue("Content-Type"), "application/json; charset=utf-8");
  // Columns missing from the scripted rows are sent as empty strings, not left out, and the core
  // count stays the text "8". The os_version table's name, version and arch columns arrive as
  // os_name, os_version and architecture.
  EXPECT_EQ(RegistrationBody(), nlohmann::json::parse(R"({
      "hostname":"pc-1","computer_name":"PC-1","hardware_model":"","hardware_vendor":"",
      "cpu_brand":"Brand","cpu_logical_cores":"8","cpu_physical_cores":"","physical_memory":"",
      "uuid":"u-1","os_name":"Microsoft Windows 11 Pro","platform":"windows",
      "os_version":"10.0.22631","architecture":"64-bit"})"));
  const auto registered = log_.log->WithMessage("agent registered successfully with backend");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0]["agent_id"], "agent-7");

  // The first collection, its log entry and the closing line for the operator come only after the
  // backend has accepted the machine.
  EXPECT_EQ(first_collections_, 1);
  EXPECT_EQ(log_.log->WithMessage("initial query execution completed successfully").size(), 1u);
  EXPECT_EQ(out_.str(), "Registration completed successfully\n");
}

// Each failing step, the error the operator reads, and that nothing after it happened.
TEST_F(RegistrationTest, EachFailingStepEndsTheSequenceWithItsOwnWrapping) {
  const Error denied("access is denied");
  struct Case {
    const char* name;
    std::function<void(RegistrationTest&)> arrange;
    std::string message;  // a trailing '*' matches any rest
    // True for a case that fails after the request was sent, as with a dropped connection or a 409
    // answer.
    bool registered;      // whether the backend heard of the machine
  };
  // In the order of the steps in Register. Each message shows the chain of prefixes, outermost
  // first: the step, then the method's own context, then the cause.
  const std::vector<Case> cases = {
      {"not elevated",
       [](RegistrationTest& t) { t.sequence_.Elevation = [] { return Result<bool>(false); }; },
       "this program must be run as administrator", false},
      {"no service manager", [](RegistrationTest& t) { t.sequence_.ServiceManager = nullptr; },
       "failed to copy binary to system: unsupported OS: " +
           std::string(platform::OperatingSystemName()),
       false},
      {"service stop",
       [denied](RegistrationTest& t) {
         // The service exists and is running. CopyBinaryToSystem does not call StopService for a
         // stopped one, so the scripted error would never be met.
         t.manager_->SetService(true, true);
         t.manager_->AnswerOperation("StopService", denied);
       },
       "failed to copy binary to system: failed to stop running service before binary update: "
       "access is denied",
       false},
      {"target folder",
       [denied](RegistrationTest& t) {
         // The osquery installation prepares the same folders first.
         t.files_->FailOn(MemoryFileSystem::Op::kEnsure, kHome, denied, 1, /*after=*/1);
       },
       "failed to copy binary to system: failed to create directory: preparing the folder "
       "/opt/kelvarin: access is denied",
       false},
      {"service restart",
       [denied](RegistrationTest& t) {
         // Only a service that was running is started after the copy. The error has to last
         // through all the retries, since one successful attempt would let the sequence go on.
         t.manager_->SetService(true, true);
         t.manager_->AnswerOperation("StartService", denied);
       },
       "failed to copy binary to system: failed to restart service after binary update: access "
       "is denied",
       false},
      {"environment file",
       [denied](RegistrationTest& t) {
         t.manager_->AnswerOperation("WriteEnvironmentFile", denied);
       },
       "failed to create system service: failed to write environment file: access is denied",
       false},
      {"service creation",
       [denied](RegistrationTest& t) { t.manager_->AnswerOperation("CreateService", denied); },
       "failed to create system service: failed to create service: access is denied", false},
      {"system_info query",
       [](RegistrationTest& t) { t.runner_->Answer(kSystemInfo, Error("osquery crashed")); },
       "failed to register agent with backend: failed to collect system information: failed to "
       "query system_info: *",
       false},
      {"os_version query",
       [](RegistrationTest& t) { t.runner_->Answer(kOSVersion, std::string("not json")); },
       "failed to register agent with backend: failed to collect system information: failed to "
       "query os_version: *",
       false},
      {"number in a text column",
       [](RegistrationTest& t) {
         // The number 8 instead of the text "8": the row parser rejects it, and registration ends
         // rather than sending a converted value.
         t.runner_->Answer(kSystemInfo, std::string(R"([{"cpu_logical_cores":8}])"));
       },
       "failed to register agent with backend: failed to collect system information: failed to "
       "unmarshal system_info data: *",
       false},
      {"network",
       [](RegistrationTest& t) { t.backend_->SetAnswer(paths::kRegister, Answer{.drop = true}); },
       "failed to register agent with backend: failed to register agent: *", true},
      {"conflict",
       [](RegistrationTest& t) {
         // The request arrived, so registered is true, yet Register fails: 409 is treated like
         // other statuses that are not a success.
         t.backend_->SetAnswer(paths::kRegister, Answer::Json(409, R"({"error":"exists"})"));
       },
       "failed to register agent with backend: agent registration failed with status: 409", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has no TearDown of its own, so this is the base class's empty one. The SetUp
    // after it matters: with a new backend, the request count below covers this case alone.
    TearDown();
    SetUp();
    // Has to follow SetUp, which would overwrite the case's answers with the ones that succeed.
    c.arrange(*this);
    const std::string message = Register();
    // Without the star, the rest of the pattern must be the beginning of the message. The part
    // after it is worded by the query executor, the parser or the HTTP client, and is not pinned
    // here.
    if (c.message.ends_with('*')) {
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 1))) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(backend_->RequestsTo(paths::kRegister).size(), c.registered ? 1u : 0u);
    // The counter and the output stream are not reset between cases, so a case that ran on to the
    // end would make the later ones fail as well.
    EXPECT_EQ(first_collections_, 0);
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(RegistrationTest, AnOSQueryOfAnotherMajorVersionEndsEverythingFirstWithItsOwnMessage) {
  runner_->Answer("--version", std::string("osqueryi version 4.9.0\n"));
  // Calls the sequence directly because the check below needs the error itself, not just its text.
  const Status status = sequence_.Register(Context::Background());
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(Is(status.error(), installer::kErrIncompatibleOSQueryMajor));
  // Register wraps other installation errors with this prefix; this one must reach the operator
  // unchanged.
  EXPECT_FALSE(status.error().Message().starts_with("failed to install osquery"))
      << status.error().Message();
  // No copy, no service operation and no request of any kind: the installation comes before all of
  // them.
  EXPECT_FALSE(files_->Exists(kTarget));
  EXPECT_TRUE(manager_->Operations().empty());
  EXPECT_TRUE(backend_->Requests().empty());
}

// Already at the system path (the same file under another name): the running service is left
// alone, and the environment file and the service are still written anew.
TEST_F(RegistrationTest, TheSameFileAtTheSystemPathIsNeitherCopiedNorStopped) {
  files_->AddFile(kTarget, "installed agent");
  // From here on both paths lead to one file identity, which is what SameFile compares. The path
  // texts still differ, so comparing strings would miss it.
  files_->AddSecondName(kSource, kTarget);
  // Running, so that a needless stop or restart would appear among the operations.
  manager_->SetService(true, true);
  ASSERT_EQ(Register(), "");
  EXPECT_EQ(
      manager_->Operations(),
      (std::vector<std::string>{"WriteEnvironmentFile", std::string("CreateService ") + kTarget}));
  EXPECT_EQ(log_.log->WithMessage("binary already at system path, skipping copy").size(), 1u);
  EXPECT_EQ(progress_.str(), "") << "nothing copied";
}

TEST_F(RegistrationTest, ARunningServiceIsStoppedForTheCopyAndStartedAgainAStoppedOneIsNot) {
  const std::string created = std::string("CreateService ") + kTarget;
  files_->AddFile(kTarget, "old agent");
  manager_->SetService(true, true);
  ASSERT_EQ(Register(), "");
  // The restart belongs to the copy step, so it comes before the environment file is written and
  // the service is created anew.
  EXPECT_EQ(manager_->Operations(), (std::vector<std::string>{"StopService kelvarin-collector",
                                                              "StartService kelvarin-collector",
                                                              "WriteEnvironmentFile", created}));
  EXPECT_EQ(files_->Content(kTarget), "agent executable");

  // The second round has a new manager with an empty list of operations. The target still holds
  // the agent copied in the first round.
  TearDown();
  SetUp();
  // The service exists but is not running, so was_running stays false and neither StopService nor
  // StartService is called.
  manager_->SetService(true, false);
  ASSERT_EQ(Register(), "");
  EXPECT_EQ(manager_->Operations(), (std::vector<std::string>{"WriteEnvironmentFile", created}))
      << "the service's creation starts it";
}

TEST_F(RegistrationTest, ALockedTargetIsTriedForThirtySecondsThenTheOldServiceStartsAgain) {
  files_->AddFile(kTarget, "old agent");
  manager_->SetService(true, true);
  // The rename is what puts the new file in place. At two attempts a second, thirty seconds allow
  // about sixty, so 1000 failures outlast them all.
  files_->FailOn(MemoryFileSystem::Op::kRename, kTarget, Error("the file is in use"), 1000);
  const auto start = clock_->Now();
  EXPECT_EQ(Register(),
            "failed to copy binary to system: failed to copy binary after retries: the file is in "
            "use");
  // The limit is 30 seconds and the pause half a second, so an overshoot of one pause, 30.5
  // seconds, still fits below the upper bound.
  EXPECT_GE(clock_->Now() - start, 30s);
  EXPECT_LT(clock_->Now() - start, 31s);
  // The start comes from the failure branch of PlaceExecutable. The environment file and the
  // service's creation are missing because the failed copy ended the sequence.
  EXPECT_EQ(manager_->Operations(), (std::vector<std::string>{"StopService kelvarin-collector",
                                                              "StartService kelvarin-collector"}));
  EXPECT_EQ(
      log_.log->WithMessage("attempting to restart service after failed binary copy...").size(),
      1u);
  // The target is replaced only by the rename, so the service that was started again runs the
  // executable it had before.
  EXPECT_EQ(files_->Content(kTarget), "old agent");
  EXPECT_FALSE(files_->Exists(std::string(kTarget) + ".tmp"));
}

TEST_F(RegistrationTest, AnAnswerWithoutABodyStillRegisters) {
  // An empty body is not valid JSON, so parsing it fails; the 201 status alone decides that the
  // machine is registered.
  backend_->SetAnswer(paths::kRegister, Answer::Json(201, ""));
  ASSERT_EQ(Register(), "");
  EXPECT_EQ(
      log_.log->WithMessage("agent registered but the registration response could not be parsed")
          .size(),
      1u);
  // Exactly one of the two messages is logged, since no agent id is known without a body.
  EXPECT_TRUE(log_.log->WithMessage("agent registered successfully with backend").empty());
}

TEST_F(RegistrationTest, AFailedFirstCollectionOnlyWarns) {
  first_collection_ = Error("no catalogs available");
  ASSERT_EQ(Register(), "");
  const auto warned =
      log_.log->WithMessage("initial query execution failed, daemon will retry on next schedule");
  ASSERT_EQ(warned.size(), 1u);
  // The prefix comes from ExecuteInitialQueries; Register logs the error as it receives it.
  EXPECT_EQ(warned[0]["error"], "failed to execute initial queries: no catalogs available");
  EXPECT_EQ(out_.str(), "Registration completed successfully\n");
}

TEST_F(RegistrationTest, QueriesWithoutRowsLeaveTheirFieldsEmpty) {
  // Valid JSON without a row, unlike the "not json" case above, which ends the registration.
  runner_->Answer(kOSVersion, std::string("[]"));
  ASSERT_EQ(Register(), "");
  const nlohmann::json body = RegistrationBody();
  // The two tables are read independently, so missing system details do not empty the hardware
  // fields.
  EXPECT_EQ(body["hostname"], "pc-1");
  for (const char* field : {"os_name", "platform", "os_version", "architecture"})
    EXPECT_EQ(body[field], "") << field;
}

}  // namespace
}  // namespace kelvarin::registration

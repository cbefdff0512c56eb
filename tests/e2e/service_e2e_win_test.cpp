// The service under the real Service Control Manager (Wine's, when the tests run under Wine):
// the runner's status reports and exit codes through a stand-in service, and the product itself
// installed as a service, collecting against the fake backend and driven by the operator's
// commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_info.hpp"
#include "base/path.hpp"
#include "platform/entry.hpp"
#include "platform/file.hpp"
#include "service/control.hpp"
#include "service/layout.hpp"
#include "service/pending_start.hpp"
#include "service/system_manager.hpp"
#include "support/fake_backend.hpp"
#include "support/memory_log.hpp"
#include "support/product_service.hpp"
#include "support/release_publisher.hpp"
#include "support/release_signing.hpp"
#include "support/run_product.hpp"
#include "support/scoped_env.hpp"
#include "support/service_probe.hpp"
#include "support/stand_in_osquery.hpp"
#include "support/test_paths.hpp"
#include "support/unsigned_token.hpp"
#include "support/wine.hpp"

namespace kelvarin {
namespace {

using std::chrono::seconds;
namespace paths = testing::backend_path;

using kelvarin::testing::kTrustedPort;
// The product tests create, stop and remove a service under the product's real name, so they need
// a machine without an installed agent; the runner test keeps to a name of its own.
constexpr char kProductService[] = "kelvarin-collector";
constexpr char kRunnerService[] = "kelvarin-runner-test";
// A published release carries its build under this name, and the download count in the update test
// is asked for by the same name.
constexpr char kReleaseAsset[] = "kelvarin-collector_windows_amd64.exe";

using testing::Eventually;
using testing::ServiceProgramData;

// The pair holds the general Windows exit code and the service's own code. {0, 0} is a clean stop,
// while {kServiceSpecificError, 1} says that the service failed with its own code 1.
bool StoppedWith(const std::string& name, testing::ServiceExit exit) {
  return testing::StoppedServiceExit(name) == exit;
}

// Asks for the start and returns, where ServiceControl::Start would wait for RUNNING.
void StartWithoutWaiting(const std::string& name) {
  // A failed ASSERT leaves this helper but not the test that called it, which then shows the
  // problem as a wait that times out.
  auto connection = service::NewPlatformServiceSystem()->Connect();
  ASSERT_TRUE(connection.ok());
  auto started = (*connection)->Open(name);
  ASSERT_TRUE(started.ok());
  ASSERT_TRUE((*started)->Start().ok());
}

// Gives each test a real service control, a log whose messages can be searched, and a scratch
// folder. The control talks to the machine's service manager, so its services outlive a test that
// does not remove them.
class ServiceE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Status ready =
        testing::EnsureDependencyStandIns(control_, testing::ScratchDir().File("dependency"));
    ASSERT_TRUE(ready.ok()) << ready.error().Message();
  }

  // Must stay above control_, whose initialiser takes the logger from it.
  testing::TestLogger log_ = testing::MakeTestLogger();
  const service::ServiceControl control_{service::NewPlatformServiceSystem(),
                                         std::make_shared<SystemClock>(), log_.logger};
  testing::ScratchDir scratch_;
};

TEST_F(ServiceE2ETest, TheRunnerReportsAStopAfterTheWindDownAndADaemonFailureAsItsExitCode) {
  const std::string control_file = scratch_.File("control");
  const service::ServiceSpec spec{kRunnerService, testing::BuiltProgram("stand_in_service"),
                                  [&] { return Result<std::string>(control_file); }};
  std::ofstream(control_file) << "idle";
  ASSERT_TRUE(control_.Create(spec).ok());
  ASSERT_TRUE(control_.Start(kRunnerService).ok()) << "waits for RUNNING";
  const std::string details = control_.Details(kRunnerService);
  // In the terms of the Service Control Manager, state 4 is running and start type 2 is automatic
  // start.
  EXPECT_NE(details.find("State: 4\nBinaryPath: "), std::string::npos) << details;
  EXPECT_NE(details.find(" daemon --env-file " + control_file), std::string::npos) << details;
  EXPECT_NE(details.find("DisplayName: Kelvarin Collector\nDescription: Kelvarin Collector "
                         "Service <https://www.kelvarin.example>\nStartType: 2"),
            std::string::npos)
      << details;

  // Re-created while it runs: stopped (its daemon winds down first), deleted, waited for, created
  // and started again; the Event Log source is still registered, which only warns.
  const std::string marker = control_file + ".stopped";
  ASSERT_TRUE(control_.Create(spec).ok());
  EXPECT_FALSE(log_.log->WithMessage("stopping running service").empty());
  EXPECT_FALSE(log_.log->WithMessage("failed to register Event Log source").empty());
  ASSERT_TRUE(platform::ReadWholeFile(marker).ok()) << "the replaced service's daemon wound down";
  // The marker of the replaced service would otherwise satisfy the check after the next stop, even
  // if that stop never let the daemon wind down.
  std::filesystem::remove(PathFromUtf8(marker));
  ASSERT_TRUE(control_.Start(kRunnerService).ok());

  ASSERT_TRUE(control_.Stop(kRunnerService).ok());
  EXPECT_TRUE(StoppedWith(kRunnerService, {0, 0}));
  // Read straight after Stop() returns, without polling: a marker written later than the STOPPED
  // report would be missing here.
  const Result<std::string> wound_down = platform::ReadWholeFile(marker);
  ASSERT_TRUE(wound_down.ok()) << "the daemon wound down before the service reported STOPPED";
  // The second line shows which ProgramData the service itself sees; the product tests rely on
  // that value to find its files.
  EXPECT_EQ(*wound_down, "stopped\nProgramData=" + ServiceProgramData() + "\n");

  // Started without waiting, since it reports RUNNING only for a moment.
  std::ofstream(control_file) << "fail";
  StartWithoutWaiting(kRunnerService);
  // The previous run ended with {0, 0}, so a match on {kServiceSpecificError, 1} can only come
  // from this start.
  EXPECT_TRUE(Eventually(
      [] {
        return StoppedWith(kRunnerService, {testing::kServiceSpecificError, 1});
      },
      seconds(30)));

  // A start whose checks fail ends STOPPED with its own code, not with the manager's time-out.
  std::ofstream(control_file) << "fail start";
  StartWithoutWaiting(kRunnerService);
  EXPECT_TRUE(Eventually(
      [] {
        return StoppedWith(kRunnerService,
                           {testing::kServiceSpecificError, service::kExitStartFailed});
      },
      seconds(30)));

  ASSERT_TRUE(control_.Remove(kRunnerService).ok());
  // Windows merely marks a service for deletion while handles to it are open, so it may still be
  // listed for a moment after Remove() succeeds.
  EXPECT_TRUE(Eventually([&] { return !control_.Exists(kRunnerService); }, seconds(30)));
  // No warning means that the Event Log source was still registered under this name and could be
  // taken away.
  EXPECT_TRUE(log_.log->WithMessage("failed to remove Event Log source").empty());
}

// The product's own service, with the agent home where the service will look for it.
class ProductServiceE2ETest : public ServiceE2ETest {
 protected:
  void SetUp() override {
    ServiceE2ETest::SetUp();
    // Set before the layout is computed, because CurrentLayout is given no folder and has to find
    // it by itself. The test and the service then agree on the paths.
    env_.Set("ProgramData", ServiceProgramData());
    layout_ = service::CurrentLayout(kProductService);
    // The home lies outside the scratch folder, so files left by an interrupted earlier run could
    // still be there and must not count as this test's results.
    std::filesystem::remove_all(PathFromUtf8(layout_.home));
    FakeBackend::Options options;
    options.port = kTrustedPort;
    auto started = testing::FakeBackend::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
  }

  void TearDown() override {
    // Also runs after a failed assertion, when the service may be in any state, so the outcomes of
    // stop and remove are ignored. Both come before the folder is deleted, since Windows does not
    // delete the executable of a running process.
    if (control_.Exists(kProductService)) {
      [[maybe_unused]] const Status stopped = control_.Stop(kProductService);
      [[maybe_unused]] const Status removed = control_.Remove(kProductService);
    }
    std::error_code ignored;
    std::filesystem::remove_all(PathFromUtf8(layout_.home), ignored);
  }

  // Joins the requests as "METHOD path; ", in the order the backend lists them, for the message of
  // a wait that timed out.
  std::string RequestPaths() const {
    std::string paths;
    for (const testing::ReceivedRequest& request : backend_->Requests())
      paths += request.method + " " + request.path + "; ";
    return paths;
  }

  platform::ProcessOutput Run(std::vector<std::string> args, platform::EnvironmentMap extra = {}) {
    // Assignment replaces a ProgramData the caller passed: the console commands must look at the
    // same home as the service.
    extra["ProgramData"] = ServiceProgramData();
    return testing::RunProduct(std::move(args), extra);
  }

  // What the daemon shipped to the log endpoint, to tell why a wait failed.
  std::string ShippedLogs() const {
    std::string shipped;
    for (const auto& request : backend_->RequestsTo(paths::kLogIngest)) shipped += request.body;
    return shipped;
  }

  static bool Exists(const std::string& path) { return platform::InspectEntry(path).ok(); }
  static bool FolderIsEmpty(const std::string& path) {
    Result<std::vector<std::string>> names = platform::ListFolder(path);
    // A folder that cannot be listed counts as empty, so waiting for a folder to be emptied also
    // succeeds when the folder itself is removed.
    return !names.ok() || names->empty();
  }

  std::string Token() const {
    return testing::UnsignedToken(R"({"iss":")" + backend_->BaseUrl() + R"(","sub":"device-1"})");
  }

  using FakeBackend = testing::FakeBackend;
  testing::ScopedEnv env_;
  service::InstallLayout layout_;
  std::unique_ptr<FakeBackend> backend_;
};

TEST_F(ProductServiceE2ETest, InstalledAsAServiceItCollectsAndTheOperatorCommandsDriveIt) {
  auto config = std::make_shared<config::SharedConfig>(config::NewFromEnvironment({}).config);
  service::SystemServiceManager manager({config, log_.logger});
  const std::string token =
      testing::UnsignedToken(R"({"iss":")" + backend_->BaseUrl() + R"(","sub":"device-1"})");
  // The service manager starts the service without this process's environment, so the token and
  // the settings go into the file. With one-minute intervals, the first scheduled run falls within
  // the 150 seconds waited below.
  ASSERT_TRUE(
      manager
          .WriteEnvironmentFile("TOKEN=" + token + "\nOUTPUT_DIR=" + scratch_.File("out") +
                                "\nCATALOG_CHECK_INTERVAL_MINUTE=1\nINGEST_INTERVAL_MINUTE=1\n")
          .ok());
  std::filesystem::copy_file(PathFromUtf8(testing::BuiltProgram("fake_osqueryi")),
                             PathFromUtf8(layout_.osquery_primary));
  const std::string env_file = layout_.environment_file;

  // Started from a console, the daemon has no service manager behind it and must end with an error
  // instead of running on.
  platform::ProcessOutput output = Run({"daemon", "--env-file", env_file});
  EXPECT_EQ(output.exit_code, 1u);
  EXPECT_NE(output.stderr_text.find("service is not running"), std::string::npos)
      << output.stderr_text;

  output = Run({"status"});
  EXPECT_NE(output.stdout_text.find("Status:           not installed\nInstalled:        false\n"),
            std::string::npos)
      << output.stdout_text;

  // No separate start follows: the requests awaited next show that creating the service also
  // starts it.
  ASSERT_TRUE(manager.CreateService(testing::BuiltProgram("kelvarin-collector")).ok());
  ASSERT_TRUE(
      Eventually([&] { return !backend_->RequestsTo(paths::kCatalogs).empty(); }, seconds(60)))
      << "the daemon fetches its catalogs at start";
  ASSERT_TRUE(
      Eventually([&] { return !backend_->RequestsTo(paths::kIngest).empty(); }, seconds(150)))
      << "and uploads the first scheduled run; requests: " << RequestPaths();

  output = Run({"status", "--verbose"});
  EXPECT_NE(output.stdout_text.find("Status:           running\nInstalled:        true\n"
                                    "Running:          true\n"),
            std::string::npos)
      << output.stdout_text;
  // The details carry the manager's own state number, which has to agree with the friendlier
  // "running" above it.
  EXPECT_NE(output.stdout_text.find("\n\n=== Service Details ===\nState: 4\n"), std::string::npos)
      << output.stdout_text;

  output = Run({"stop"});
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  EXPECT_EQ(output.stdout_text,
            "Stopping service 'kelvarin-collector'...\nService "
            "'kelvarin-collector' stopped successfully\n");
  EXPECT_TRUE(StoppedWith(kProductService, {0, 0}));
  // Stopping a service that is already stopped counts as success with exit code 0; only the
  // missing service at the end of this test gives 1.
  output = Run({"stop"});
  EXPECT_EQ(output.exit_code, 0u);
  EXPECT_EQ(output.stdout_text, "Service 'kelvarin-collector' is not running\n");

  // Without osquery the start-up checks fail: the manager hears it as the service's own code.
  std::filesystem::remove(PathFromUtf8(layout_.osquery_primary));
  // Start() waits for RUNNING, which never comes, so it reports an error; the exit code that
  // explains it is read from the manager afterwards.
  EXPECT_FALSE(control_.Start(kProductService).ok());
  EXPECT_TRUE(Eventually(
      [] {
        return StoppedWith(kProductService,
                           {testing::kServiceSpecificError, service::kExitStartFailed});
      },
      seconds(30)));

  ASSERT_TRUE(manager.RemoveService().ok());
  // The last `stop` must meet a service that is really gone, or it would answer "not running"
  // instead of "not installed".
  ASSERT_TRUE(Eventually([&] { return !control_.Exists(kProductService); }, seconds(30)));
  output = Run({"stop"});
  EXPECT_EQ(output.exit_code, 1u);
  EXPECT_NE(output.stderr_text.find("service 'kelvarin-collector' is not installed"),
            std::string::npos);
}

// The backend drives the service: collection off, then on with a sync-now, then a restart. The
// results arrive with the command's id, the daemon's records reach the log endpoint, and after the
// restart the service runs again as a new instance (a new boot id).
TEST_F(ProductServiceE2ETest, ObeysTheBackendsCommandsAndComesBackAfterARestart) {
  auto config = std::make_shared<config::SharedConfig>(config::NewFromEnvironment({}).config);
  service::SystemServiceManager manager({config, log_.logger});
  const std::string token =
      testing::UnsignedToken(R"({"iss":")" + backend_->BaseUrl() + R"(","sub":"device-1"})");
  ASSERT_TRUE(manager
                  .WriteEnvironmentFile("TOKEN=" + token + "\nOUTPUT_DIR=" + scratch_.File("out") +
                                        "\nCOMMAND_POLL_INTERVAL_SECONDS=1\nLOG_SHIP_URL=" +
                                        backend_->LogShipUrl() + "\n")
                  .ok());
  std::filesystem::copy_file(PathFromUtf8(testing::BuiltProgram("fake_osqueryi")),
                             PathFromUtf8(layout_.osquery_primary));
  // One answer is meant for each poll, and the polls come a second apart: the first switches
  // collection off, the second switches it on and orders s1, and the third orders the restart with
  // one more command behind it.
  backend_->QueueAnswers(
      paths::kCommandsPending,
      {testing::Answer::Json(200, R"({"status":"ok","ingest_enabled":false,"data":[]})"),
       testing::Answer::Json(200, R"({"status":"ok","ingest_enabled":true,"data":[)"
                                  R"({"command_id":"s1","type":"sync-now"}]})"),
       testing::Answer::Json(200, R"({"status":"ok","data":[)"
                                  R"({"command_id":"r1","type":"restart"},)"
                                  R"({"command_id":"later","type":"sync-now"}]})")});
  ASSERT_TRUE(manager.CreateService(testing::BuiltProgram("kelvarin-collector")).ok());

  const auto polls = [&] { return backend_->RequestsTo(paths::kCommandsPending); };
  // The first report on r1 is sent before the restart, so by this point the earlier answers have
  // been handled too.
  ASSERT_TRUE(Eventually(
      [&] { return !backend_->RequestsTo("/kelvarin-collector/agent/commands/r1/result").empty(); },
      seconds(120)))
      << RequestPaths() << "\n"
      << ShippedLogs();
  // Taken from the very first poll, so it identifies the instance that ran before the restart.
  const std::string first_boot = polls().at(0).HeaderValue("X-Agent-Boot-Id");
  ASSERT_EQ(first_boot.size(), 32u);
  // A single poll with a different id is enough: each instance keeps one id, so a change means
  // that a new one is polling.
  const auto booted_again = [&] {
    for (const auto& poll : polls()) {
      if (poll.HeaderValue("X-Agent-Boot-Id") != first_boot) return true;
    }
    return false;
  };
  ASSERT_TRUE(Eventually(booted_again, seconds(120))) << RequestPaths();
  EXPECT_TRUE(control_.IsRunning(kProductService));

  // at() throws when no such request arrived, which fails the test with an error where indexing
  // would read past the end.
  EXPECT_EQ(backend_->RequestsTo("/kelvarin-collector/agent/commands/s1/result").at(0).body,
            R"({"status":"done","result":"sync completed"})");
  EXPECT_EQ(backend_->RequestsTo("/kelvarin-collector/agent/commands/r1/result").at(0).body,
            R"({"status":"in_progress","result":"restart scheduled"})");
  // The restart takes two reports: the old instance can say no more than that it is scheduled, and
  // the confirmation has to come from the instance that was started by it.
  ASSERT_TRUE(Eventually(
      [&] {
        return backend_->RequestsTo("/kelvarin-collector/agent/commands/r1/result").size() == 2;
      },
      seconds(30)))
      << "the restarted instance reports the restart it came from";
  EXPECT_EQ(backend_->RequestsTo("/kelvarin-collector/agent/commands/r1/result").at(1).body,
            R"({"status":"done","result":"service restarted"})");
  EXPECT_TRUE(backend_->RequestsTo("/kelvarin-collector/agent/commands/later/result").empty())
      << "the commands after a restart are left for the restarted agent";
  const auto uploads = backend_->RequestsTo(paths::kIngest);
  ASSERT_FALSE(uploads.empty());
  // Collection stayed off until the answer that also brought s1, so the first upload has to be the
  // one that command asked for.
  EXPECT_NE(uploads[0].body.find(R"("command_id":"s1")"), std::string::npos);
  const std::string shipped = ShippedLogs();
  // The last of these messages is written while the daemon ends, so finding it shows that the
  // pending records are still sent during the shutdown.
  for (const char* message :
       {"Applied ingestion desired state", "command execution complete", "Daemon shutting down"}) {
    EXPECT_NE(shipped.find(message), std::string::npos) << message;
  }
}

// The agent's whole life on a machine: `register` installs osquery, places the executable,
// writes the environment file and starts the service, which collects; the backend's uninstall
// takes it all off through the finalizer; and after a second `register` the operator's
// `uninstall --force` does the same.
TEST_F(ProductServiceE2ETest, RegisteredInOneCommandAndRemovedByTheBackendOrTheOperator) {
  // osquery is not copied into place in this test; `register` has to fetch it from this archive.
  ASSERT_TRUE(testing::ServeStandInArchive(*backend_).ok());
  // Handed to `register` as environment variables. The service does not inherit them from the
  // console, so they reach it through the environment file that `register` writes.
  const platform::EnvironmentMap settings = {{"TOKEN", Token()},
                                             {"OUTPUT_DIR", scratch_.File("out")},
                                             {"COMMAND_POLL_INTERVAL_SECONDS", "1"}};
  platform::ProcessOutput output = Run({"register"}, settings);
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  EXPECT_TRUE(output.stdout_text.ends_with("Registration completed successfully\n"))
      << output.stdout_text;
  const std::vector<std::string> installed = {layout_.osquery_primary, layout_.system_binary,
                                              layout_.environment_file};
  for (const std::string& path : installed) EXPECT_TRUE(Exists(path)) << path;
  EXPECT_TRUE(Eventually([&] { return control_.IsRunning(kProductService); }, seconds(30)));
  const std::string details = control_.Details(kProductService);
  // The service must point at the placed copy and not at the program in the build folder that ran
  // `register`.
  EXPECT_NE(details.find(layout_.system_binary), std::string::npos) << details;
  const auto registrations = backend_->RequestsTo(paths::kRegister);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_NE(registrations[0].body.find(R"("hostname":)"), std::string::npos);
  EXPECT_FALSE(backend_->RequestsTo(paths::kIngest).empty()) << "the first collection arrived";

  backend_->QueueAnswers(
      paths::kCommandsPending,
      {testing::Answer::Json(200, R"({"status":"ok","data":[)"
                                  R"({"command_id":"u1","type":"uninstall"}]})")});
  const std::string result_path = "/kelvarin-collector/agent/commands/u1/result";
  // Collects the reports afresh on each call, so the wait sees new ones as they arrive.
  const auto reports = [&] {
    std::vector<std::string> bodies;
    for (const auto& request : backend_->RequestsTo(result_path)) bodies.push_back(request.body);
    return bodies;
  };
  ASSERT_TRUE(Eventually([&] { return reports().size() >= 4; }, seconds(90))) << RequestPaths();
  // Compared as a whole list, so a missing, repeated or reordered step fails. The later steps are
  // reported after the service is gone, which is why they need a process outside it.
  EXPECT_EQ(reports(),
            (std::vector<std::string>{
                R"({"status":"in_progress","result":"collection halted; finalizer launched"})",
                R"({"status":"in_progress","result":"service and unit removed"})",
                R"({"status":"in_progress","result":"collected data removed"})",
                R"({"status":"done","result":"agent fully removed"})"}));
  // Needs no wait, because the removal of the service was reported before the final "done". The
  // environment file may go a little later and is polled for.
  EXPECT_FALSE(control_.Exists(kProductService));
  EXPECT_TRUE(Eventually([&] { return !Exists(layout_.environment_file); }, seconds(10)));
  EXPECT_FALSE(Exists(layout_.system_binary));
  EXPECT_FALSE(Exists(layout_.bin));
  const std::string finalizers = JoinPath(layout_.home, "finalizer");
  EXPECT_TRUE(Eventually([&] { return FolderIsEmpty(finalizers); }, seconds(30)))
      << "the finalizer's copy deletes itself once it has ended";

  // Repeats the registration with the same settings on the cleaned machine, so anything the
  // removal left in the way would show up here.
  output = Run({"register"}, settings);
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  ASSERT_TRUE(Eventually([&] { return control_.IsRunning(kProductService); }, seconds(30)));
  output = Run({"uninstall", "--force"});
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  EXPECT_TRUE(output.stdout_text.ends_with("Uninstall complete.\n")) << output.stdout_text;
  EXPECT_TRUE(Eventually([&] { return !control_.Exists(kProductService); }, seconds(30)));
  for (const std::string& path : installed) EXPECT_FALSE(Exists(path)) << path;
  EXPECT_FALSE(Exists(layout_.bin));
  // `uninstall` takes away the installed files and the bin folder but leaves the home folder
  // itself.
  EXPECT_TRUE(Exists(layout_.home));
}

// Self-update of the installed service from the release source on the fake backend, ordered by
// the backend: a release signed with another key changes nothing; a signed newer build replaces
// the executable, runs as the service and proves healthy; a build that cannot start is rolled
// back and the backend hears it as the command's failure. Then `update` from the console.
TEST_F(ProductServiceE2ETest, UpdatedByTheBackendAndRolledBackWhenTheNewBuildCannotStart) {
  ASSERT_TRUE(testing::ServeStandInArchive(*backend_).ok());
  testing::ReleasePublisher releases(*backend_);
  // Each publication replaces what was on offer before: after v99.1.0 the newest version is
  // 99.1.0, and after the final publication it is the next version again.
  const auto publish = [&](const std::string& tag, const std::string& build,
                           const std::string& key) {
    releases.Publish("kelvarin", "collector",
                     {testing::MakeRelease(tag, {{std::string(kReleaseAsset), build}}, key)});
  };
  // The id given here is part of the path on which the reports arrive, so each order needs a fresh
  // id to keep its reports apart.
  const auto order_update = [&](const std::string& id) {
    backend_->QueueAnswers(paths::kCommandsPending,
                           {testing::Answer::Json(200, R"({"status":"ok","data":[{"command_id":")" +
                                                           id + R"(","type":"agent-update"}]})")});
  };
  const auto reports = [&](const std::string& id) {
    std::vector<std::string> bodies;
    for (const auto& request :
         backend_->RequestsTo("/kelvarin-collector/agent/commands/" + id + "/result")) {
      bodies.push_back(request.body);
    }
    return bodies;
  };
  // Looks at the latest poll alone, and so tells which version is running now, not which has ever
  // run.
  const auto polled_by = [&](const std::string& version) {
    const auto polls = backend_->RequestsTo(paths::kCommandsPending);
    return !polls.empty() &&
           polls.back().HeaderValue("User-Agent") == "kelvarin-collector/" + version;
  };
  const platform::EnvironmentMap settings = {{"TOKEN", Token()},
                                             {"OUTPUT_DIR", scratch_.File("out")},
                                             {"COMMAND_POLL_INTERVAL_SECONDS", "1"},
                                             {"LOG_SHIP_URL", backend_->LogShipUrl()}};
  // Starts with an empty list, so the freshly registered service has nothing to update to until
  // the test publishes something.
  releases.Publish("kelvarin", "collector", {});
  platform::ProcessOutput output = Run({"register"}, settings);
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  // Keeps the bytes of the installed build, because the check after the refused update needs them
  // as its reference.
  const std::string installed = platform::ReadWholeFile(layout_.system_binary).value();
  const std::string next =
      platform::ReadWholeFile(testing::BuiltProgram("kelvarin-collector-next")).value();
  const std::string next_version = KELVARIN_TEST_NEXT_VERSION;

  publish("v" + next_version, next, testing::OtherReleaseKeyPath());
  order_update("forged");
  ASSERT_TRUE(Eventually([&] { return !reports("forged").empty(); }, seconds(60)))
      << RequestPaths();
  EXPECT_TRUE(reports("forged")[0].starts_with(R"({"status":"failed","error":")"));
  EXPECT_NE(reports("forged")[0].find("release signature"), std::string::npos)
      << reports("forged")[0];
  // The refusal comes before the executable is fetched: no download of the asset was counted.
  EXPECT_EQ(releases.Downloads("v" + next_version, kReleaseAsset), 0u);
  EXPECT_EQ(platform::ReadWholeFile(layout_.system_binary).value(), installed);

  // Tag and build are the same as in the refused release and just the key differs, so the
  // signature alone decides between the two outcomes.
  publish("v" + next_version, next, testing::ReleaseSigningKeyPath());
  order_update("up1");
  ASSERT_TRUE(Eventually([&] { return !reports("up1").empty(); }, seconds(60))) << RequestPaths();
  EXPECT_EQ(reports("up1")[0], R"({"status":"in_progress","result":"agent update to )" +
                                   next_version + R"( applied, restarting"})");
  // The report above comes from the old build before it restarts; the User-Agent of a new poll
  // proves that the replacement is up.
  ASSERT_TRUE(Eventually([&] { return polled_by(next_version); }, seconds(90)))
      << RequestPaths() << "\n"
      << ShippedLogs();
  const std::string update_record = JoinPath(layout_.home, "update_pending.json");
  const std::string previous = layout_.system_binary + ".bak";
  // The record and the .bak copy are what a rollback would need, so both have to stay until the
  // new build has proved healthy and go after that.
  EXPECT_TRUE(Eventually([&] { return !Exists(update_record) && !Exists(previous); }, seconds(60)))
      << "proved healthy, the previous version goes";
  EXPECT_EQ(platform::ReadWholeFile(layout_.system_binary).value(), next);

  // Beyond the updater's size floor, so that only starting it shows it is broken.
  const std::string broken =
      platform::ReadWholeFile(testing::BuiltProgram("broken_release")).value() +
      std::string(1200 * 1024, '\0');
  // Signed with the accepted key and numbered above the installed version, so neither the
  // signature nor the version check stops it.
  publish("v99.1.0", broken, testing::ReleaseSigningKeyPath());
  order_update("up2");
  // The first report is sent before the restart and the second after the rollback, so the longer
  // limit has to cover a failed start and the return of the old build.
  ASSERT_TRUE(Eventually([&] { return reports("up2").size() >= 2; }, seconds(180)))
      << RequestPaths() << "\n"
      << ShippedLogs();
  EXPECT_EQ(reports("up2")[0],
            R"({"status":"in_progress","result":"agent update to 99.1.0 applied, restarting"})");
  // The reason for the failed start follows the colon and is left open.
  EXPECT_TRUE(reports("up2")[1].starts_with(
      R"({"status":"failed","error":"update to 99.1.0 rolled back: )"))
      << reports("up2")[1];
  // The rollback returns to the build that was running before this update, not to the one
  // `register` installed at first.
  EXPECT_EQ(platform::ReadWholeFile(layout_.system_binary).value(), next);
  EXPECT_TRUE(control_.IsRunning(kProductService));
  EXPECT_TRUE(polled_by(next_version));

  output = Run({"update", "--check"});
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  // The command runs from the build folder, so the current version is that of this build and not
  // the newer one the service runs. The version that was rolled back is still offered.
  EXPECT_EQ(output.stdout_text, "Current version: " + app::BuildAppInfo().Version +
                                    "\nChecking for updates...\nLatest version:  99.1.0\n"
                                    "Update available!\n\nTo apply the update, run: "
                                    "kelvarin-collector update\n");

  // Without a service, the copy that runs is the one replaced.
  ASSERT_EQ(Run({"uninstall", "--force"}).exit_code, 0u);
  // While the service exists, `update` would go for the service's executable, so it must be gone
  // before the next step.
  ASSERT_TRUE(Eventually([&] { return !control_.Exists(kProductService); }, seconds(30)));
  publish("v" + next_version, next, testing::ReleaseSigningKeyPath());
  // `update` overwrites the executable it runs from here, so a copy in the scratch folder takes
  // the change and the build's own program stays intact for other tests.
  const std::string copy = scratch_.File("kelvarin-collector.exe");
  std::filesystem::copy_file(PathFromUtf8(testing::BuiltProgram("kelvarin-collector")),
                             PathFromUtf8(copy));
  output = testing::RunProductCopy(copy, {"update", "--no-restart"},
                                   {{"ProgramData", ServiceProgramData()}});
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  // Only the end of the output is compared, since the lines before it carry the version check.
  EXPECT_TRUE(output.stdout_text.ends_with(
      "Downloading and installing update...\nSuccessfully updated to version " + next_version +
      "\nRestart required to apply the update.\nRun: sudo systemctl restart kelvarin-collector "
      "(or equivalent for your platform)\n"))
      << output.stdout_text;
  EXPECT_EQ(platform::ReadWholeFile(copy).value(), next);
}

}  // namespace
}  // namespace kelvarin

/*
 * Covers the route from a parsed command line to the uninstaller, to the finalizer's setup and to
 * the daemon's spawner, with fakes standing in for the service manager, files and backend. The
 * command tests build their State through UninstallState, whose hooks have to be in place before a
 * command runs, and then compare the fake manager's operations and the printed text. The finalizer
 * test goes one step further: it takes the setup made from an environment, swaps its operations
 * for recording ones and runs it against a fake backend. The spawner test captures the process
 * description instead of starting a process.
 */
#include "app/uninstall_commands.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "app/gates.hpp"
#include "base/path.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"
#include "support/scoped_env.hpp"

namespace kelvarin::app {
namespace {

// The State keeps a plain pointer to `out`, so the stream must outlive it; the tests declare the
// stream first, which destroys it last. The manager is shared so that a test can read its
// operations after the command is done.
std::unique_ptr<State> UninstallState(std::shared_ptr<kelvarin::testing::FakeManager> manager,
                                      std::ostream& out) {
  std::unique_ptr<State> state =
      State::New(config::NewFromEnvironment({}).config, AppInfo{"1.0.0", "c", "d", "b"});
  state->Logger = kelvarin::testing::MakeTestLogger().logger;
  // The dependencies are ignored and the same manager is handed out each time, so what a command
  // does shows up on the test's own pointer.
  state->ManagerFactory = [manager](service::Dependencies) { return manager; };
  state->Out = &out;
  // Rights are granted by default; a test of the refusal replaces this hook afterwards.
  state->Elevation = [] { return Result<bool>(true); };
  return state;
}

// Puts just the named switches in the map, each as true; a switch that is not named is absent, not
// false.
Invocation Switches(std::initializer_list<std::string> names) {
  Invocation invocation;
  invocation.command = "uninstall";
  for (const std::string& name : names) invocation.switches[name] = true;
  return invocation;
}

// Each row expects the options with a single field set. Comparing the whole struct also catches a
// flag that sets a second option besides its own.
TEST(UninstallOptionsTest, EachFlagSetsItsOwnOption) {
  struct Case {
    std::string flag;
    uninstall::UninstallOptions options;
  };
  const Case cases[] = {
      {"force", {.Force = true}},
      {"remove-osquery", {.RemoveOSQuery = true}},
      {"preserve-state", {.PreserveState = true}},
      {"from-package-manager", {.FromPackageManager = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    EXPECT_TRUE(UninstallOptionsFrom(Switches({c.flag})) == c.options);
  }
  // A switch that is present but false has to count as not given. Options read from the mere
  // presence of the key would turn Force on here.
  Invocation unset = Switches({"force"});
  unset.switches["force"] = false;
  EXPECT_TRUE(UninstallOptionsFrom(unset) == uninstall::UninstallOptions{});
}

// The refusals come before anything is touched, so the real footprint is never reached here.
TEST(UninstallCommandTest, RefusesWithTheStatesRightsAndInvokedName) {
  kelvarin::testing::ScopedEnv env;
  env.Set("KELVARIN_UNINSTALL_FROM_PACKAGE", "1");  // whatever this machine's packages say
  auto manager = std::make_shared<kelvarin::testing::FakeManager>();
  manager->SetService(true, true);
  std::ostringstream out;
  const std::unique_ptr<State> state = UninstallState(manager, out);
  // The hint in the message is built from this name without its folder and extension:
  // "C:\\Tools\\kvc.exe" gives 'kvc stop'.
  state->Argv0 = "C:\\Tools\\kvc.exe";

  const Status running = UninstallCommand(Context::Background(), *state, Switches({}));
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error().Message(),
            "the collector service is still running\n\nEither stop it first with 'kvc stop' or "
            "re-run with --force");

  // With --force the running service is no longer an obstacle, so the missing rights are what
  // stops this second call.
  state->Elevation = [] { return Result<bool>(false); };
  const Status limited = UninstallCommand(Context::Background(), *state, Switches({"force"}));
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().Message(), "this program must be run as administrator");
  // Both calls share the manager and the stream, so these two checks hold for either refusal: no
  // stop, no removal and no progress text.
  EXPECT_TRUE(manager->Operations().empty());
  EXPECT_EQ(out.str(), "");
}

// --force lets the uninstall stop a running service by itself, and --preserve-state keeps the
// credentials and the runtime directory. Comparing the whole list pins the order, stop before
// remove, and shows that the manager was asked for nothing else.
TEST(UninstallCommandTest, AForcedUpgradeUninstallStopsAndRemovesOnlyTheService) {
  kelvarin::testing::ScopedEnv env;
  env.Set("KELVARIN_UNINSTALL_FROM_PACKAGE", "1");
  auto manager = std::make_shared<kelvarin::testing::FakeManager>();
  manager->SetService(true, true);
  std::ostringstream out;
  const std::unique_ptr<State> state = UninstallState(manager, out);
  ASSERT_TRUE(
      UninstallCommand(Context::Background(), *state, Switches({"force", "preserve-state"})).ok());
  EXPECT_EQ(manager->Operations(),
            (std::vector<std::string>{"StopService kelvarin-collector", "RemoveService"}));
  EXPECT_EQ(out.str(),
            "Stopping service...\nService stopped.\nRemoving system service...\nSystem service "
            "removed.\nPreserving credentials and runtime directory (upgrade in progress).\n");
}

// The ids are read from `values`, not `switches`. The command id "c-9" comes back later as a
// segment of the path the finalizer reports to.
Invocation FinalizeInvocation() {
  Invocation invocation;
  invocation.command = "uninstall-finalize";
  invocation.values["command-id"] = "c-9";
  invocation.values["agent-id"] = "dev-1";
  return invocation;
}

TEST(UninstallFinalizeTest, AConfigurationOrSelfPathThatCannotBeReadEndsIt) {
  std::ostringstream out;
  const std::unique_ptr<State> state =
      UninstallState(std::make_shared<kelvarin::testing::FakeManager>(), out);
  ASSERT_TRUE(RootGate(*state, "").ok());
  // "soon" is not a number, so loading the environment fails. The self path is a good one, which
  // leaves the configuration as the sole cause; just the prefix is compared, as the rest is the
  // loader's own text.
  const Result<uninstall::FinalizerSetup> bad_config =
      FinalizerSetupFrom(*state, FinalizeInvocation(), {{"COMMAND_POLL_INTERVAL_SECONDS", "soon"}},
                         std::string("/x/kvc-finalizer-1"));
  ASSERT_FALSE(bad_config.ok());
  EXPECT_TRUE(bad_config.error().Message().starts_with("finalizer: load config: env: "))
      << bad_config.error().Message();

  // The reverse case: an empty environment loads, and the failed self path ends the setup with its
  // message kept whole behind the prefix.
  const Result<uninstall::FinalizerSetup> no_self = FinalizerSetupFrom(
      *state, FinalizeInvocation(), {}, Error("readlink /proc/self/exe: permission denied"));
  ASSERT_FALSE(no_self.ok());
  EXPECT_EQ(no_self.error().Message(),
            "finalizer: resolve self path: readlink /proc/self/exe: permission denied");
}

// The finalizer is configured from the environment the daemon gave it, not from the State's
// record, and reports with the token found there.
TEST(UninstallFinalizeTest, TheFinalizerReportsToTheEndpointOfItsEnvironment) {
  Result<std::unique_ptr<kelvarin::testing::FakeBackend>> backend =
      kelvarin::testing::FakeBackend::Start();
  ASSERT_TRUE(backend.ok()) << backend.error().Message();
  auto manager = std::make_shared<kelvarin::testing::FakeManager>();
  manager->SetService(true, false);
  std::ostringstream out;
  const std::unique_ptr<State> state = UninstallState(manager, out);
  ASSERT_TRUE(RootGate(*state, "").ok());
  // The result path is COMMAND_RESULT_URI, the command id and "result":
  // "/kelvarin-collector/agent/commands" and "c-9" give
  // "/kelvarin-collector/agent/commands/c-9/result".
  const platform::EnvironmentMap environment{
      {"KELVARIN_API_BASE_URL", (*backend)->BaseUrl()},
      {"COMMAND_RESULT_URI", "/kelvarin-collector/agent/commands"},
      {"TOKEN", "device-token"}};
  // The daemon's output folder: the same account's temporary folder.
  const std::string data_dir = JoinPath(platform::TempDir(), "kelvarin-collector");

  Result<uninstall::FinalizerSetup> setup = FinalizerSetupFrom(
      *state, FinalizeInvocation(), environment, std::string("/data/finalizer/kvc-finalizer-1"));
  ASSERT_TRUE(setup.ok()) << setup.error().Message();
  EXPECT_EQ(setup->CommandID, "c-9");
  EXPECT_EQ(setup->DataDir, data_dir);
  EXPECT_EQ(setup->SelfPath, "/data/finalizer/kvc-finalizer-1");
  EXPECT_EQ(setup->LogPath, "");
  std::vector<std::string> acts;
  // Makes an operation that notes its name and path and succeeds without touching the disk. `name`
  // is captured by copy because it is a parameter that is gone by the time the operation runs;
  // `acts` is shared by reference to keep one common order.
  const auto record = [&acts](std::string name) {
    return [&acts, name](const std::string& path) {
      acts.push_back(name + " " + path);
      return Status();
    };
  };
  // These must be replaced before the setup is moved into the finalizer, or the run would work on
  // real paths of this machine. Sleep returns at once, so pauses cost the test no time.
  setup->Ops = {.Remove = record("remove"),
                .RemoveAll = record("remove-all"),
                .SelfDelete = record("self-delete"),
                .WaitStopped = record("wait"),
                .Sleep = [](std::chrono::milliseconds) {},
                .OSQueryOurs = [] { return false; },
                .RemoveOSQuery = [] {}};
  // The setup is moved from here, which is why the later checks use `data_dir` and not the setup's
  // field.
  const Status finished = uninstall::Finalizer(std::move(*setup)).Run(Context::Background());
  ASSERT_TRUE(finished.ok()) << finished.error().Message();

  const auto reports = (*backend)->RequestsTo(kelvarin::testing::backend_path::kCommandResult);
  ASSERT_EQ(reports.size(), 3u);
  std::vector<std::string> statuses;
  for (const auto& report : reports) {
    EXPECT_EQ(report.path, "/kelvarin-collector/agent/commands/c-9/result");
    EXPECT_EQ(report.HeaderValue("Authorization"), "Bearer device-token");
    // A report without a "result" yields an empty string, which then shows as a difference in the
    // list below instead of an exception.
    statuses.push_back(nlohmann::json::parse(report.body).value("result", ""));
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"service and unit removed",
                                                "collected data removed", "agent fully removed"}));
  // The wait for the service comes first and the deletion of the finalizer's own executable last,
  // so the removal of the data folder must lie between them.
  EXPECT_EQ(acts.front(), "wait kelvarin-collector");
  EXPECT_NE(std::find(acts.begin(), acts.end(), "remove-all " + data_dir), acts.end());
  EXPECT_EQ(acts.back(), "self-delete /data/finalizer/kvc-finalizer-1");
}

// The daemon's spawner: its own executable cannot be copied here, so the installed one is; the
// finalizer gets the daemon's token and endpoint of the moment, in its environment only.
TEST(FinalizerSpawnerTest, SpawnsWithTheDaemonsCurrentSecretsFromTheInstalledExecutable) {
  kelvarin::testing::ScopedEnv env;
  // "process-token" differs from the spawner's "device-token", so the check on TOKEN shows which
  // of the two wins. The enrollment secret is set to prove that it is not passed on.
  env.Set("TOKEN", "process-token").Set("ENROLL_TOKEN", "enroll-secret");
  auto files = std::make_shared<kelvarin::testing::MemoryFileSystem>();
  auto manager = std::make_shared<kelvarin::testing::FakeManager>();
  // The two files differ in content, which later tells which of them was copied.
  files->AddFile(manager->GetSystemBinaryPath(), "installed agent");
  files->AddFile("/home/op/kvc", "operator's copy",
                 kelvarin::testing::MemoryFileSystem::Judgement{"it is owned by uid 1000", ""});
  auto config = std::make_shared<config::SharedConfig>(config::NewFromEnvironment({}).config);
  std::vector<platform::ProcessSpec> started;
  const daemon::FinalizerSpawner spawn = FinalizerSpawnerWith(
      {.config = config,
       .token = "device-token",
       .manager = manager,
       .footprint = std::make_shared<footprint::Footprint>(
           service::PosixLayout("/opt", "kelvarin-collector"), files,
           kelvarin::testing::MakeTestLogger().logger),
       .own_path = [] { return Result<std::string>(std::string("/home/op/kvc")); },
       .start =
           [&started](const platform::ProcessSpec& spec) {
             started.push_back(spec);
             return Status();
           }});
  // The record changes after the spawner was built. The new values turn up in the environment
  // below only if the spawner reads the record at the spawn and not when it is made.
  config->Update([](config::Config& c) {
    c.KelvarinAPIBaseUrl = "https://issuer.example/kelvarin";
    c.CommandResultURI = "/agent/results";
  });

  const Status spawned = spawn("c-1", "dev-1");
  ASSERT_TRUE(spawned.ok()) << spawned.error().Message();
  ASSERT_EQ(started.size(), 1u);
  const platform::ProcessSpec& spec = started[0];
  // The program is identified by what it contains, so the test does not depend on the path chosen
  // for the copy.
  EXPECT_EQ(files->Content(spec.program), "installed agent");
  EXPECT_EQ(spec.args, (std::vector<std::string>{"uninstall-finalize", "--command-id", "c-1",
                                                 "--agent-id", "dev-1"}));
  EXPECT_EQ(spec.environment.at("TOKEN"), "device-token");
  EXPECT_EQ(spec.environment.at("KELVARIN_API_BASE_URL"), "https://issuer.example/kelvarin");
  EXPECT_EQ(spec.environment.at("COMMAND_RESULT_URI"), "/agent/results");
  EXPECT_FALSE(spec.environment.contains("ENROLL_TOKEN"));
  // Command lines can often be read by other users of a machine, so no argument may carry a token;
  // the word searched for is part of both token values.
  for (const std::string& arg : spec.args) EXPECT_EQ(arg.find("token"), std::string::npos) << arg;
}

}  // namespace
}  // namespace kelvarin::app

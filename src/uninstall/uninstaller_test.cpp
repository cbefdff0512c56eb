/*
 * Runs the uninstaller against an in-memory file system, a fake service manager, a scripted
 * osquery and a shell starter that only records. The fixture lays out one installation, Make
 * builds a fresh Uninstaller over that shared state for each call, and the tests then compare the
 * remaining paths, the manager's operations, the printed text and the log. Since the state
 * outlives a single Make, loops over cases have to reset what they compare, such as the output or
 * the osquery file.
 */
#include "uninstall/uninstaller.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/environment.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"
#include "support/scripted_runner.hpp"

namespace kelvarin::uninstall {
namespace {

using UninstallOp = kelvarin::testing::MemoryFileSystem::Op;

// Spelled out in full rather than built from the product's constants, so a change of wording shows
// up as a failure. The hint is the Windows one because Make fixes the platform to "windows".
constexpr std::string_view kPackageManagedMessage =
    "installation is managed by a package manager\n\nRemoving it directly would leave the package "
    "database believing the collector is still installed.\nUninstall it with: Settings > Apps > "
    "Installed apps, or msiexec /x\n\nIf this IS running as part of package removal, set "
    "KELVARIN_UNINSTALL_FROM_PACKAGE=1 to bypass this check";

// An installation by the Windows rules, laid out with plain separators so that both builds read
// the same paths: the agent's folder holds its executable, the backup and the managed osquery.
class UninstallerTest : public ::testing::Test {
 protected:
  // The environment file and the results lie beside this folder, not in it, so removing the folder
  // tree leaves them alone and the environment file needs its own step.
  static constexpr std::string_view kBin = "/data/kelvarin/bin";
  static constexpr std::string_view kBinary = "/data/kelvarin/bin/kelvarin-collector";
  static constexpr std::string_view kEnvFile = "/data/kelvarin/collector.env";
  static constexpr std::string_view kOSQuery = "/programs/osquery/osqueryi";

  void SetUp() override {
    files_->AddFile(std::string(kBinary), "agent");
    files_->AddFile(std::string(kBinary) + ".bak", "previous agent");
    files_->AddFile(std::string(kBin) + "/osqueryi", "managed osquery");
    files_->AddFile(std::string(kEnvFile), "TOKEN=device-secret\n");
    files_->AddFile(std::string(kOSQuery), "osquery package");
    files_->AddFile("/data/kelvarin/results/batch.json", "{}");
    // This version differs from the pinned 5.19.0, so osquery counts as somebody else's unless a
    // test scripts another answer.
    runner_->Answer("--version", std::string("osqueryi version 5.12.1\n"));
  }

  Uninstaller Make(UninstallOptions options, ProvenanceProbe probe = {}) {
    // The probe operations a test leaves empty get answers that find nothing. Left empty, they
    // would be filled with the system's, and the outcome would depend on the machine running the
    // test.
    if (!probe.LookupEnv) probe.LookupEnv = [](const std::string&) { return std::string(); };
    if (!probe.PathExists) probe.PathExists = [](const std::string&) { return false; };
    if (!probe.RunSucceeds) probe.RunSucceeds = [](auto&, auto&) { return false; };
    UninstallerSetup setup{
        .Logger = log_.logger,
        .ServiceManager = manager_,
        .Options = options,
        .InvokedName = "kvc",
        .Probe = std::move(probe),
        .footprint = std::make_shared<footprint::Footprint>(
            service::PosixLayout("/data", "kelvarin-collector"), files_, log_.logger),
        .elevation = [this]() -> Result<bool> { return elevated_; },
        .osquery_runner = runner_,
        .start_shell =
            [this](const platform::ProcessSpec& spec) {
              // Keeps the request instead of starting a process. The answer is read at the moment
              // of the call, so a test can change shell_answer_ between runs.
              shells_.push_back(spec);
              return shell_answer_;
            },
        .platform = "windows"};
    return Uninstaller(std::move(setup), out_);
  }

  // A probe that finds the MSI's executable under ProgramFiles, and `env` for the rest.
  static ProvenanceProbe PackagedProbe(std::map<std::string, std::string> env = {}) {
    // Written into the map after the caller's entries, so the folder is the same whatever `env`
    // holds.
    env["ProgramFiles"] = "C:\\PF";
    return ProvenanceProbe{.RunSucceeds = [](auto&, auto&) { return false; },
                           .PathExists =
                               [](const std::string& path) {
                                 // Only this exact path exists, which is the ProgramFiles value
                                 // above plus the rest of the path. Change one and the other must
                                 // follow, or the probe stops finding a package.
                                 return path == "C:\\PF\\Kelvarin\\KelvarinCollector.exe";
                               },
                           .LookupEnv =
                               [env](const std::string& name) {
                                 const auto found = env.find(name);
                                 // An unknown name reads as an empty string, so the guard cannot
                                 // tell an unset variable from an empty one.
                                 return found == env.end() ? std::string() : found->second;
                               }};
  }

  bool Present(std::string_view path) const { return files_->Exists(std::string(path)); }
  std::vector<std::string> Everything() const { return files_->Paths(); }

  // Shared with the footprint of each Uninstaller made, so what one run removes is gone for the
  // next one in the same test.
  std::shared_ptr<kelvarin::testing::MemoryFileSystem> files_ =
      std::make_shared<kelvarin::testing::MemoryFileSystem>();
  std::shared_ptr<kelvarin::testing::FakeManager> manager_ =
      std::make_shared<kelvarin::testing::FakeManager>(
          kelvarin::testing::FakeManager::Paths{.osquery = std::string(kOSQuery),
                                                .system_binary = std::string(kBinary),
                                                .service_file = "",
                                                .environment_file = std::string(kEnvFile),
                                                .service_name = "kelvarin-collector"});
  std::shared_ptr<kelvarin::testing::ScriptedRunner> runner_ =
      std::make_shared<kelvarin::testing::ScriptedRunner>();
  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
  std::ostringstream out_;
  std::vector<platform::ProcessSpec> shells_;
  // Default-constructed, it means success: shells start unless a test stores an error here.
  Status shell_answer_;
  // Read through a lambda when the elevation is checked, so setting it before Uninstall is enough.
  bool elevated_ = true;
};

TEST_F(UninstallerTest, RefusalsChangeNothing) {
  struct Case {
    std::string name;
    bool elevated;
    bool packaged;
    bool running;
    std::string error;
  };
  // The rows also pin the order of the checks. The package-managed row has a running service as
  // well, yet expects the package message, so the guard must answer before the service is looked
  // at.
  const Case cases[] = {
      {"not elevated", false, false, false, "this program must be run as administrator"},
      {"package-managed", true, true, true, std::string(kPackageManagedMessage)},
      {"still running", true, false, true,
       "the collector service is still running\n\nEither stop it first with 'kvc stop' or re-run "
       "with --force"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    elevated_ = c.elevated;
    manager_->SetService(true, c.running);
    // Taken after SetService and before the run, so the comparison below covers just what
    // Uninstall did.
    const std::vector<std::string> before = Everything();
    const Status refused = Make({}, c.packaged ? PackagedProbe() : ProvenanceProbe{}).Uninstall();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Message(), c.error);
    // Just the package-managed row may carry this kind; the other two refusals must not match it.
    EXPECT_EQ(Is(refused.error(), kErrPackageManaged), c.packaged);
    EXPECT_EQ(Everything(), before);
    EXPECT_TRUE(manager_->Operations().empty());
    // The output is not cleared between rows, so this also holds for the rows before it.
    EXPECT_EQ(out_.str(), "");
    EXPECT_TRUE(shells_.empty());
  }
}

TEST_F(UninstallerTest, APackageManagedInstallationProceedsOnlyWhenBypassed) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    bool from_package_manager;
    bool proceeds;
  };
  // The last row leaves the variable out and uses the option, which shows that either bypass is
  // enough by itself.
  const Case cases[] = {
      {"no bypass", {}, false, false},
      {"empty variable", {{"KELVARIN_UNINSTALL_FROM_PACKAGE", ""}}, false, false},
      {"variable set to 1", {{"KELVARIN_UNINSTALL_FROM_PACKAGE", "1"}}, false, true},
      {"variable set to anything", {{"KELVARIN_UNINSTALL_FROM_PACKAGE", "no"}}, false, true},
      {"flag", {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the guard alone, so the rows that proceed remove nothing and the next row starts from
    // the same installation.
    const Status guarded =
        Make({.FromPackageManager = c.from_package_manager}, PackagedProbe(c.env))
            .GuardPackageManagedInstall();
    EXPECT_EQ(guarded.ok(), c.proceeds);
    if (!guarded.ok()) {
      EXPECT_EQ(guarded.error().Message(), kPackageManagedMessage);
    }
  }
  // Takes the bypass through the whole Uninstall once. PreserveState ends that run before the file
  // steps.
  ASSERT_TRUE(
      Make({.PreserveState = true}, PackagedProbe({{"KELVARIN_UNINSTALL_FROM_PACKAGE", "1"}}))
          .Uninstall()
          .ok());
}

TEST_F(UninstallerTest, ForceStopsARunningServiceBeforeItIsRemoved) {
  manager_->SetService(true, true);
  ASSERT_TRUE(Make({.Force = true, .PreserveState = true}).Uninstall().ok());
  // The order matters here: the stop has to be recorded before the removal.
  EXPECT_EQ(manager_->Operations(),
            (std::vector<std::string>{"StopService kelvarin-collector", "RemoveService"}));
  EXPECT_EQ(out_.str(),
            "Stopping service...\nService stopped.\nRemoving system service...\nSystem service "
            "removed.\nPreserving credentials and runtime directory (upgrade in progress).\n");
}

TEST_F(UninstallerTest, AServiceThatCannotBeStoppedOrRemovedEndsTheUninstall) {
  struct Case {
    bool running;
    std::string error;
    std::string printed;
  };
  // Both rows fail with the same underlying error, so the prefix alone tells which step gave up.
  // In the second row the service is not running, the stop is skipped and removal is the first
  // operation to fail.
  const Case cases[] = {
      {true, "failed to stop service: timeout waiting for service to stop",
       "Stopping service...\n"},
      {false, "failed to remove service: timeout waiting for service to stop",
       "Removing system service...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The stream is shared by both rows, and each expects just its own line.
    out_.str("");
    manager_->SetService(true, c.running);
    manager_->AnswerOperations(Error("timeout waiting for service to stop"));
    const std::vector<std::string> before = Everything();
    // Force is needed for the first row: without it the running service would be refused before
    // StopService is reached.
    const Status failed = Make({.Force = true}).Uninstall();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().Message(), c.error);
    // The line announcing the step is printed before the attempt, and no line of success may
    // follow it.
    EXPECT_EQ(out_.str(), c.printed);
    // The service step comes before the file steps, so its failure must leave each path in place.
    EXPECT_EQ(Everything(), before);
  }
}

// Preserving the state for an upgrade keeps the credentials and the executables.
TEST_F(UninstallerTest, PreserveStateRemovesOnlyTheService) {
  manager_->SetService(true, false);
  const std::vector<std::string> before = Everything();
  ASSERT_TRUE(Make({.PreserveState = true}).Uninstall().ok());
  // The service is installed but stopped, so there is no StopService, and the run succeeds without
  // Force.
  EXPECT_EQ(manager_->Operations(), std::vector<std::string>{"RemoveService"});
  EXPECT_EQ(out_.str(),
            "Removing system service...\nSystem service removed.\nPreserving credentials and "
            "runtime directory (upgrade in progress).\n");
  EXPECT_EQ(Everything(), before);
}

TEST_F(UninstallerTest, WithoutAServiceTheFilesAreStillRemoved) {
  ASSERT_TRUE(Make({}).Uninstall().ok());
  EXPECT_TRUE(manager_->Operations().empty());
  // Being an exact comparison, this also shows that nothing is said about osquery or the backup.
  EXPECT_EQ(out_.str(), "Removed environment file: " + std::string(kEnvFile) +
                            "\nRemoved agent data directory: " + std::string(kBin) +
                            "\nUninstall complete.\n");
  EXPECT_FALSE(Present(kEnvFile));
  EXPECT_FALSE(Present(kBin));
  EXPECT_TRUE(Present(kOSQuery)) << "the osquery package's own is not the agent's";
  EXPECT_TRUE(Present("/data/kelvarin/results/batch.json")) << "result files stay";
}

TEST_F(UninstallerTest, OSQueryGoesOnlyWhenItIsTheAgentsOwnOrWhenAskedFor) {
  struct Case {
    std::string name;
    Result<std::string> version_output;
    bool remove_osquery;
    bool removed;
    bool warned;
  };
  // Ownership is decided by the version osquery prints: 5.19.0 is the agent's, 5.12.1 is not. If
  // the version cannot be read, osquery stays and a warning is logged.
  const Case cases[] = {
      {"pinned release", std::string("osqueryi version 5.19.0\n"), false, true, false},
      {"another release", std::string("osqueryi version 5.12.1\n"), false, false, false},
      {"another release, asked for", std::string("osqueryi version 5.12.1\n"), true, true, false},
      {"unreadable version", Error("exit status 1"), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    // The first row deletes the file, so it is put back to give each row an osquery to decide
    // about.
    files_->AddFile(std::string(kOSQuery), "osquery package");
    const kelvarin::testing::TestLogger log = kelvarin::testing::MakeTestLogger();
    // Must happen before Make, which copies log_.logger into the setup. With a fresh log per row,
    // the count of warnings below belongs to that row alone.
    log_ = log;
    runner_->Answer("--version", c.version_output);
    ASSERT_TRUE(Make({.RemoveOSQuery = c.remove_osquery}).Uninstall().ok());
    // Checks the folder rather than the executable, because removal takes the whole osquery
    // folder.
    EXPECT_EQ(Present("/programs/osquery"), !c.removed);
    EXPECT_EQ(
        out_.str().find("Removed osquery directory: /programs/osquery\n") != std::string::npos,
        c.removed);
    const auto warnings =
        log.log->WithMessage("could not read osquery version; leaving it in place");
    // An assertion that stops the test, since the next check indexes the first warning.
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(warnings[0]["path"], std::string(kOSQuery));
    }
  }
}

TEST_F(UninstallerTest, AMissingEnvironmentFileIsSkippedAndAStuckOneIsLogged) {
  // The failure applies to one removal: the second call below succeeds without any change to the
  // file system.
  files_->FailOn(UninstallOp::kRemove, std::string(kEnvFile), Error("sharing violation"));
  Make({}).RemoveEnvironmentFile();
  EXPECT_EQ(out_.str(), "");
  const auto warnings = log_.log->WithMessage("failed to remove environment file");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["path"], std::string(kEnvFile));
  EXPECT_EQ(warnings[0]["error"], "sharing violation");

  Make({}).RemoveEnvironmentFile();
  EXPECT_EQ(out_.str(), "Removed environment file: " + std::string(kEnvFile) + "\n");
  Make({}).RemoveEnvironmentFile();
  // The text equals the one after the second call, so the third call, which finds no file, printed
  // nothing.
  EXPECT_EQ(out_.str(), "Removed environment file: " + std::string(kEnvFile) + "\n")
      << "nothing more is said of a file that is gone";
  // Still the one warning from the first call: a file that is not there is not logged as a
  // failure.
  EXPECT_EQ(log_.log->WithMessage("failed to remove environment file").size(), 1u);
}

// The running executable keeps its folder from going: the rest goes now, the folder once this
// process has ended.
TEST_F(UninstallerTest, AFolderStillInUseIsScheduledForRemovalAfterExit) {
  // A single file that cannot be removed is enough to make the removal of its folder tree fail.
  files_->FailOn(UninstallOp::kRemove, std::string(kBinary), Error("access denied"));
  ASSERT_TRUE(Make({}).Uninstall().ok());
  EXPECT_EQ(out_.str(), "Removed environment file: " + std::string(kEnvFile) +
                            "\nScheduled agent data directory for removal: " + std::string(kBin) +
                            "\nUninstall complete.\n");
  ASSERT_EQ(shells_.size(), 1u);
  // The shell follows the build, not the "windows" set in Make: the setup's platform picks the
  // folders but is not passed on to the scheduling.
  if (platform::OperatingSystemName() == "windows") {
    // Four pings go out about a second apart, so the wait is roughly three seconds, like the sleep
    // of the other branch.
    EXPECT_EQ(shells_[0].raw_command_line,
              "cmd.exe /c ping 127.0.0.1 -n 4 >nul & rmdir /s /q \"" + std::string(kBin) + "\"");
  } else {
    // After the script, "sh" becomes $0, "3" becomes $1 and the folder $2. The folder is thus
    // passed as an argument and is not parsed as shell text.
    EXPECT_EQ(shells_[0].args, (std::vector<std::string>{"-c", "sleep \"$1\"; rm -rf -- \"$2\"",
                                                         "sh", "3", std::string(kBin)}));
  }
  const auto scheduled = log_.log->WithMessage(
      "agent data directory still in use; scheduled for removal once this process exits");
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0]["path"], std::string(kBin));
  EXPECT_TRUE(Present(kBinary));
  // The backup has a removal step of its own, which runs before the folder is tried.
  EXPECT_FALSE(Present(std::string(kBinary) + ".bak"));

  out_.str("");
  // The first failure is used up, so it is set again for the second run.
  files_->FailOn(UninstallOp::kRemove, std::string(kBinary), Error("access denied"));
  shell_answer_ = Error("starting detached shell: access denied");
  ASSERT_TRUE(Make({}).Uninstall().ok()) << "what follows the service is best effort";
  // The environment file went in the first run, and a folder that could not be scheduled is
  // mentioned in the log alone.
  EXPECT_EQ(out_.str(), "Uninstall complete.\n");
  const auto unscheduled = log_.log->WithMessage(
      "failed to remove agent data directory and could not schedule deferred cleanup");
  ASSERT_EQ(unscheduled.size(), 1u);
  // The two fields must not be swapped: this one comes from removing the folder, the next from
  // starting the shell.
  EXPECT_EQ(unscheduled[0]["error"], "access denied");
  EXPECT_EQ(unscheduled[0]["schedule_error"], "starting detached shell: access denied");
}

// cmd.exe would act on these inside the quoted path: no shell is started for such a folder.
TEST_F(UninstallerTest, AFolderTheShellWouldMisreadIsNotScheduled) {
  // Iterating a std::string gives exactly these nine characters. A loop over the bare literal
  // would add its terminating null character as a tenth.
  for (const char odd : std::string("\"%!^&|<>\n")) {
    SCOPED_TRACE(std::string(1, odd));
    const std::string folder = std::string("/data/odd") + odd + "bin";
    files_->AddFolder(folder);
    const Status scheduled = Make({}).ScheduleDirDeleteAfterExit(folder);
    ASSERT_FALSE(scheduled.ok());
    // Only the start of the message is compared, because what follows depends on the character
    // found. The folder appears in it unchanged, line feed included.
    EXPECT_TRUE(scheduled.error().Message().starts_with("refusing to schedule the removal of " +
                                                        folder + ": it holds "))
        << scheduled.error().Message();
    // The refusal has to come before the starter is called, as an error after that would be too
    // late.
    EXPECT_TRUE(shells_.empty());
  }
  EXPECT_TRUE(Make({}).ScheduleDirDeleteAfterExit("").ok()) << "no folder, nothing to do";
  EXPECT_TRUE(shells_.empty());
}

}  // namespace
}  // namespace kelvarin::uninstall

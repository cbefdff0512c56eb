/*
 * Tests the way from the agent's executable to a started finalizer, mostly on an in-memory file
 * system and with a starter that only records what it is given. The fixture stacks a noting
 * wrapper over the memory file system and a footprint over that, so a test can plant files, inject
 * faults and inspect the outcome. One test repeats the copy on the machine's real file system. The
 * last two check the environment merge and the choice of source without any files.
 */
#include "uninstall/spawn.hpp"

#include <gtest/gtest.h>

#include "base/path.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::uninstall {
namespace {

using SpawnOp = kelvarin::testing::MemoryFileSystem::Op;
using SpawnJudgement = kelvarin::testing::MemoryFileSystem::Judgement;

// The memory file system, noting with which protection each folder was asked for.
class AccessNotingFileSystem final : public footprint::FileSystem {
 public:
  explicit AccessNotingFileSystem(std::shared_ptr<kelvarin::testing::MemoryFileSystem> inner)
      : inner_(std::move(inner)) {}

  // Keyed by path and overwritten on repeats, so it holds the last access asked for each folder.
  std::map<std::string, platform::DirectoryAccess> ensured;

  Result<platform::EntryInfo> Inspect(const std::string& path) override {
    return inner_->Inspect(path);
  }
  Result<std::vector<std::string>> List(const std::string& folder) override {
    return inner_->List(folder);
  }
  Result<platform::DirectoryOutcome> EnsureProtectedFolder(
      const std::string& path, platform::DirectoryAccess access) override {
    // Noted before the call is forwarded, so a request is recorded even if the inner file system
    // refuses it.
    ensured.insert_or_assign(path, access);
    return inner_->EnsureProtectedFolder(path, access);
  }
  Result<std::string> CheckProtectedFolder(const std::string& path,
                                           platform::DirectoryAccess access) override {
    return inner_->CheckProtectedFolder(path, access);
  }
  Result<std::unique_ptr<footprint::WritableFile>> CreateNew(const std::string& path,
                                                             std::uint32_t mode) override {
    return inner_->CreateNew(path, mode);
  }
  Result<std::unique_ptr<footprint::ReadableFile>> OpenOwn(const std::string& path) override {
    return inner_->OpenOwn(path);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return inner_->Rename(from, to);
  }
  Status Remove(const std::string& path) override { return inner_->Remove(path); }
  Status Hide(const std::string& path) override { return inner_->Hide(path); }

 private:
  std::shared_ptr<kelvarin::testing::MemoryFileSystem> inner_;
};

// The layout follows the platform the test runs on, because the copy's path is joined with that
// platform's rules and may need the ".exe" suffix.
service::InstallLayout SpawnLayout() {
  return platform::OperatingSystemName() == "windows"
             ? service::WindowsLayout("C:\\Data", "C:\\Programs", "kelvarin-collector")
             : service::PosixLayout("/data", "kelvarin-collector");
}

class SpawnTest : public ::testing::Test {
 public:
  // The source has to exist before each spawn; its distinctive content lets a test tell a real
  // copy from a planted file.
  void SetUp() override { files_->AddFile(source_, "agent-bytes"); }

  // The starter records the spec and returns start_answer_, so no process is started and a test
  // can make the start itself fail.
  Status Spawn() {
    return SpawnFinalizer(footprint_, source_, launch_, [this](const platform::ProcessSpec& spec) {
      started_.push_back(spec);
      return start_answer_;
    });
  }

  // The expected paths are spelled out here instead of calling FinalizerFolder and
  // FinalizerCopyPath, so an error in those functions cannot hide in the expectation.
  std::string Folder() const { return JoinPath(layout_.home, "finalizer"); }
  std::string Copy() const {
    return JoinPath(Folder(), "kvc-finalizer-" + std::to_string(platform::CurrentProcessId()) +
                                  (platform::OperatingSystemName() == "windows" ? ".exe" : ""));
  }

  // The declaration order of these members matters: they are initialised from top to bottom, so
  // layout_ must precede source_ and footprint_, files_ must precede noting_, and noting_ must
  // precede footprint_.
  const service::InstallLayout layout_ = SpawnLayout();
  const std::string source_ = layout_.system_binary;
  std::shared_ptr<kelvarin::testing::MemoryFileSystem> files_ =
      std::make_shared<kelvarin::testing::MemoryFileSystem>();
  std::shared_ptr<AccessNotingFileSystem> noting_ =
      std::make_shared<AccessNotingFileSystem>(files_);
  footprint::Footprint footprint_{layout_, noting_, kelvarin::testing::MakeTestLogger().logger};
  const FinalizerLaunch launch_{
      "cmd-7", "dev-1",
      FinalizerEnvironment({{"PATH", "/bin"}}, "device-token", "https://api.example", "/results")};
  std::vector<platform::ProcessSpec> started_;
  // A default Status is a success, so starts succeed until a test assigns an error.
  Status start_answer_;
};

// Follows one successful spawn to the end: the program and arguments, the environment handed on
// unchanged, the bytes of the copy and the protection asked for its folder.
TEST_F(SpawnTest, TheCopyIsANewFileOfTheAgentsOwnFolderStartedAsTheFinalizer) {
  const Status spawned = Spawn();
  ASSERT_TRUE(spawned.ok()) << spawned.error().Message();
  ASSERT_EQ(started_.size(), 1u);
  const platform::ProcessSpec& spec = started_[0];
  EXPECT_EQ(spec.program, Copy());
  EXPECT_EQ(spec.args, (std::vector<std::string>{"uninstall-finalize", "--command-id", "cmd-7",
                                                 "--agent-id", "dev-1"}));
  EXPECT_TRUE(spec.breakaway);
  // The arguments must travel as a separate list, not as one ready-made command line.
  EXPECT_FALSE(spec.raw_command_line.has_value());
  EXPECT_EQ(spec.environment, launch_.environment);
  EXPECT_EQ(files_->Content(Copy()), "agent-bytes");
  // at() throws if the folder was never asked for, so a skipped preparation fails the test too.
  EXPECT_EQ(noting_->ensured.at(Folder()), platform::DirectoryAccess::kAdministratorsOnly);
}

// Whatever someone put where the copy goes, before or after the folder existed, is never what
// starts: the started program is a new file with the agent's own bytes.
TEST_F(SpawnTest, NothingPlantedBeforehandIsStarted) {
  // Has the same process id in its name as the real copy but lies in the shared temporary folder,
  // so the test would notice a spawn that started the file from there.
  const std::string temporary_copy =
      JoinPath(platform::TempDir(),
               "kvc-finalizer-" + std::to_string(platform::CurrentProcessId()) + ".exe");
  struct Case {
    std::string name;
    std::function<void(SpawnTest&)> plant;
  };
  // Each case puts something in the way of the copy: a file elsewhere, a folder with the wrong
  // protection, a file of another owner, a link, or a leftover of the same name. The spawn must
  // succeed in all of them, not merely refuse.
  const Case cases[] = {
      {"at the shared temporary location",
       [&temporary_copy](SpawnTest& test) { test.files_->AddFile(temporary_copy, "planted"); }},
      {"in the folder before it was protected",
       [](SpawnTest& test) {
         // The text given with the folder is the reason it does not count as protected; the
         // folders added without one raise no such objection.
         test.files_->AddFolder(test.Folder(), "others may write to it");
         test.files_->AddFile(test.Copy(), "planted");
         // A file beside the copy matters as well, since Windows may load a library from the
         // folder of the program being started.
         test.files_->AddFile(JoinPath(test.Folder(), "version.dll"), "planted");
       }},
      {"by another account in the protected folder",
       [](SpawnTest& test) {
         test.files_->AddFolder(test.Folder());
         // The folder is in order here and only the file is not, so protecting the folder alone
         // would not pass this case.
         test.files_->AddFile(test.Copy(), "planted",
                              SpawnJudgement{"it is owned by uid 4321", ""});
       }},
      {"a link in the copy's place",
       [](SpawnTest& test) {
         test.files_->AddFolder(test.Folder());
         test.files_->AddLink(test.Copy(), "/usr/bin/planted");
       }},
      {"an earlier spawn's copy",
       [](SpawnTest& test) {
         test.files_->AddFolder(test.Folder());
         test.files_->AddFile(test.Copy(), "older agent");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets an empty file system; otherwise the copy left by the previous case would be
    // in the way and blur what is being tested.
    files_ = std::make_shared<kelvarin::testing::MemoryFileSystem>();
    noting_ = std::make_shared<AccessNotingFileSystem>(files_);
    // A local footprint is needed because footprint_ still holds the wrapper made in the
    // constructor, not the one just assigned to noting_.
    footprint::Footprint footprint{layout_, noting_, kelvarin::testing::MakeTestLogger().logger};
    // Called by hand to put the source into the new file system, as the framework runs it only
    // once per test.
    SetUp();
    c.plant(*this);
    started_.clear();
    const Status spawned =
        SpawnFinalizer(footprint, source_, launch_, [this](const platform::ProcessSpec& spec) {
          started_.push_back(spec);
          return Status();
        });
    ASSERT_TRUE(spawned.ok()) << spawned.error().Message();
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].program, Copy());
    // The right path alone proves little, since some cases planted a file at that very path; the
    // content shows that it was replaced.
    EXPECT_EQ(files_->Content(Copy()), "agent-bytes");
    // Shows that preparing the folder also clears out files other than the copy. The check holds
    // trivially in the cases that plant no such file.
    EXPECT_FALSE(files_->Exists(JoinPath(Folder(), "version.dll")));
    // An empty text means that there is nothing to object to in the folder's protection.
    EXPECT_EQ(files_->CheckProtectedFolder(Folder(), platform::DirectoryAccess::kAdministratorsOnly)
                  .value(),
              "");
  }
}

// Breaks the steps in the order they run: reading the source, preparing the folder, writing,
// flushing. A last part lets the copy succeed and refuses the start.
TEST_F(SpawnTest, ACopyThatCannotBeMadeIsNeverStarted) {
  struct Case {
    std::string name;
    std::function<void(SpawnTest&)> fault;
    std::string error;
  };
  // The expected texts pin the prefix each stage adds: "read source binary" for the source, "write
  // finalizer binary" for both the folder and the copy.
  const Case cases[] = {
      {"the source is not the agent's own",
       [](SpawnTest& test) {
         // Adds the source again with a judgement against its owner; that reason must reach the
         // end of the error message.
         test.files_->AddFile(test.source_, "x", SpawnJudgement{"it is owned by uid 4321", ""});
       },
       "read source binary: open " + source_ +
           ": not the agent's own file: it is owned by uid 4321"},
      {"the folder cannot be protected",
       [](SpawnTest& test) {
         test.files_->FailOn(SpawnOp::kEnsure, test.Folder(), Error("access denied"));
       },
       "write finalizer binary: preparing the folder " + Folder() + ": access denied"},
      {"the copy cannot be written",
       [](SpawnTest& test) {
         test.files_->FailOn(SpawnOp::kWrite, test.Copy(), Error("disk full"));
       },
       "write finalizer binary: disk full"},
      {"the copy cannot be flushed",
       [](SpawnTest& test) {
         test.files_->FailOn(SpawnOp::kSync, test.Copy(), Error("I/O error"));
       },
       "write finalizer binary: I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one file system, and each expects its own error, so a fault must not carry
    // over into the next case.
    c.fault(*this);
    const Status failed = Spawn();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().Message(), c.error);
    // The starter must not have been reached, whichever step failed.
    EXPECT_TRUE(started_.empty());
    EXPECT_FALSE(files_->Exists(Copy())) << "no partial copy is left to start later";
    // Undoes the first case, whose source was not the agent's own; without it the later cases
    // would stop at reading the source.
    files_->AddFile(source_, "agent-bytes");
  }
  // With the source restored the copy is made, and only the starter refuses. Its message must come
  // back as it is, with no prefix.
  start_answer_ = Error("starting detached process " + Copy() + ": access denied");
  const Status refused = Spawn();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), start_answer_.error().Message());
}

// On the machine's own file system, as the daemon spawns it: a build output stands in for the
// agent's executable.
TEST(SpawnSystemTest, TheCopyIsMadeOnTheMachinesFileSystem) {
  const kelvarin::testing::ScratchDir scratch;
  // Only home is filled in, because the copy's path is built from no other field of the layout.
  service::InstallLayout layout;
  layout.home = scratch.File("home");
  footprint::Footprint footprint(layout, footprint::SystemFileSystem(),
                                 kelvarin::testing::MakeTestLogger().logger);
  const std::string source = kelvarin::testing::BuiltProgram("fake_osqueryi");
  std::vector<platform::ProcessSpec> started;
  // The recording starter keeps the copied program from being run, so only the copying touches the
  // machine.
  const Status spawned = SpawnFinalizer(footprint, source, FinalizerLaunch{"c", "d", {}},
                                        [&started](const platform::ProcessSpec& spec) {
                                          started.push_back(spec);
                                          return Status();
                                        });
  ASSERT_TRUE(spawned.ok()) << spawned.error().Message();
  ASSERT_EQ(started.size(), 1u);
  // Only the beginning is compared, as the file name contains the process id and perhaps a suffix.
  EXPECT_TRUE(started[0].program.starts_with(JoinPath(layout.home, "finalizer")));
  EXPECT_EQ(platform::ReadWholeFile(started[0].program).value(),
            platform::ReadWholeFile(source).value());
  // Asks the platform itself about the folder, so the protection is checked on disk and not just
  // as a request.
  EXPECT_EQ(platform::CheckProtectedDirectory(JoinPath(layout.home, "finalizer"),
                                              platform::DirectoryAccess::kAdministratorsOnly)
                .value(),
            "");
}

// Covers the three situations of a merge: PATH is kept, TOKEN and COMMAND_RESULT_URI are replaced,
// and KELVARIN_API_BASE_URL is added. Comparing the whole map also rules out extra variables.
TEST(FinalizerEnvironmentTest, TheDaemonsCurrentEndpointAndTokenReplaceWhatWasThere) {
  const platform::EnvironmentMap environment =
      FinalizerEnvironment({{"PATH", "/bin"}, {"TOKEN", "stale"}, {"COMMAND_RESULT_URI", "/old"}},
                           "device-token", "https://api.example/kelvarin", "/agent/commands");
  EXPECT_EQ(environment,
            (platform::EnvironmentMap{{"PATH", "/bin"},
                                      {"TOKEN", "device-token"},
                                      {"KELVARIN_API_BASE_URL", "https://api.example/kelvarin"},
                                      {"COMMAND_RESULT_URI", "/agent/commands"}}));
}

// Each case lists the sources that fail and the attempts expected, in order. The order and the
// number both count: when the own path is the installed one, a single attempt is expected.
TEST(SpawnSourceTest, AFailedSpawnFromTheOwnPathIsTriedOnceFromTheInstalledOne) {
  const std::string installed = "/data/kelvarin/bin/kelvarin-collector";
  struct Case {
    std::string name;
    Result<std::string> own_path;
    std::set<std::string> failing;
    std::vector<std::string> tried;
    // Empty when the spawn is expected to succeed. In "both fail" it names the installed path, so
    // the error must come from the second attempt.
    std::string error;
  };
  const Case cases[] = {
      {"own path works", std::string("/home/op/kvc"), {}, {"/home/op/kvc"}, ""},
      {"own path fails",
       std::string("/home/op/kvc"),
       {"/home/op/kvc"},
       {"/home/op/kvc", installed},
       ""},
      {"both fail",
       std::string("/home/op/kvc"),
       {"/home/op/kvc", installed},
       {"/home/op/kvc", installed},
       "cannot spawn from " + installed},
      {"the own path is the installed one",
       installed,
       {installed},
       {installed},
       "cannot spawn from " + installed},
      {"own path unknown", Error("readlink: no such file"), {}, {installed}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> tried;
    const Status spawned =
        SpawnFromOwnOrSystemBinary(c.own_path, installed, [&](const std::string& source) {
          // Recorded before the answer is chosen, so failed attempts are listed too.
          tried.push_back(source);
          return c.failing.contains(source) ? Status(Error("cannot spawn from " + source))
                                            : Status();
        });
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(spawned.ok() ? "" : spawned.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace kelvarin::uninstall

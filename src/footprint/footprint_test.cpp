/*
 * Tests the footprint against an in-memory file system that takes planted entries and injected
 * faults, and at the end once against the machine's own. The fixture ties one Footprint to that
 * file system, a recording logger and a string stream for the progress bar; a test acts through
 * the Footprint and then looks at what is left. Tests that expect a copy to succeed prepare the
 * install folders first, because a copy into an unprotected folder is refused. Removal after exit
 * is checked by recording the process that would be started, and finally by letting a real one
 * run.
 */
#include "footprint/footprint.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/path.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::footprint {
namespace {

using Op = testing::MemoryFileSystem::Op;
using Judgement = testing::MemoryFileSystem::Judgement;

// Follows the running platform, as the commands expected from DeleteAfterExit do. The roots are
// made up and live only in the in-memory file system.
service::InstallLayout TestLayout() {
  return platform::OperatingSystemName() == "windows"
             ? service::WindowsLayout("C:\\Data", "C:\\Programs", "kelvarin-collector")
             : service::PosixLayout("/data", "kelvarin-collector");
}

class FootprintTest : public ::testing::Test {
 protected:
  std::string Bin(std::string_view name) const { return JoinPath(footprint_.Layout().bin, name); }
  std::vector<std::string> Below(const std::string& folder) const {
    std::vector<std::string> below;
    for (const std::string& path : files_->Paths()) {
      if (path.starts_with(folder) && path != folder) below.push_back(path);
    }
    return below;
  }

  // These three are declared before footprint_ because its initializer uses them and members are
  // built in declaration order.
  std::shared_ptr<testing::MemoryFileSystem> files_ = std::make_shared<testing::MemoryFileSystem>();
  testing::TestLogger log_ = testing::MakeTestLogger();
  std::ostringstream screen_;
  Footprint footprint_{TestLayout(), files_, log_.logger, &screen_};
};

// Each case plants entries in bin, prepares the install folders and compares the names left. What
// passes is kept, and no case expects an error: removing unwelcome entries is part of a successful
// preparation.
TEST_F(FootprintTest, APreparedFolderKeepsOnlyWhatTheAgentCanTrust) {
  struct Case {
    std::string name;
    std::string open_reason;  // the folder was open to others before
    // Runs before the folders are prepared, on a bin that already exists except in the first case,
    // which plants nothing.
    std::function<void(testing::MemoryFileSystem&, const std::string& bin)> plant;
    std::vector<std::string> kept;  // names left in bin
  };
  const Case cases[] = {
      {"nothing there yet", "", [](auto&, auto&) {}, {}},
      {"the agent's own files stay",
       "",
       [](testing::MemoryFileSystem& fs, const std::string& bin) {
         fs.AddFile(JoinPath(bin, "osqueryi"), "ours");
         fs.AddFolder(JoinPath(bin, "sub"));
       },
       {"osqueryi", "sub"}},
      {"foreign, writable and linked entries go",
       "",
       [](testing::MemoryFileSystem& fs, const std::string& bin) {
         // The first text of a Judgement is a fault in who owns the entry, the second a fault in
         // who may change it; this file and the next show that either one alone gets an entry
         // removed.
         fs.AddFile(JoinPath(bin, "osqueryi"), "planted", Judgement{"it is owned by uid 4321", ""});
         fs.AddFile(JoinPath(bin, "osqueryi.tmp"), "open", Judgement{"", "others may write"});
         // Removed for being a link, wherever it points.
         fs.AddLink(JoinPath(bin, "osqueryi.bak"), "/etc/shadow");
         fs.AddFolder(JoinPath(bin, "open"), "others may write to it");
         fs.AddFile(JoinPath(JoinPath(bin, "open"), "inside"), "x");
         fs.AddFile(JoinPath(bin, "kept"), "ours");
       },
       {"kept"}},
      {"a folder that was open is emptied",
       "others may write to it",
       [](testing::MemoryFileSystem& fs, const std::string& bin) {
         // Nothing is wrong with this file itself; it goes because its folder was open. Preparing
         // the home already removes the open bin as an untrusted entry, and bin is then created
         // again, empty.
         fs.AddFile(JoinPath(bin, "osqueryi"), "looks like ours");
         fs.AddFolder(JoinPath(bin, "sub"));
         fs.AddFile(JoinPath(JoinPath(bin, "sub"), "deep"), "x");
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh file system needs a fresh Footprint, as the fixture's still holds the first one. The
    // log is shared by all cases, so the count of four below also relies on the two earlier cases
    // removing nothing.
    files_ = std::make_shared<testing::MemoryFileSystem>();
    Footprint footprint(TestLayout(), files_, log_.logger, &screen_);
    const std::string bin = footprint.Layout().bin;
    // The first case leaves bin out so that preparing has to create it.
    if (c.name != "nothing there yet") files_->AddFolder(bin, c.open_reason);
    c.plant(*files_, bin);
    const Status prepared = footprint.PrepareInstallFolders();
    ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
    std::vector<std::string> kept = files_->List(bin).value();
    // Sorted so that the comparison does not depend on the order in which List returns names.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(
        files_->CheckProtectedFolder(bin, platform::DirectoryAccess::kUsersReadExecute).value(),
        "");
    if (c.name == "foreign, writable and linked entries go") {
      // The four are osqueryi, osqueryi.tmp, osqueryi.bak and open. The file inside open goes with
      // its folder and gets no warning of its own.
      EXPECT_EQ(
          log_.log->WithMessage("Removing an entry the agent did not make from its folder").size(),
          4u);
    }
  }
}

TEST_F(FootprintTest, AFolderThatCannotBeClearedMustNotBeUsed) {
  files_->AddFolder(footprint_.Layout().bin, "others may write to it");
  files_->AddFile(Bin("osqueryi"), "planted");
  // The fault sits on the file inside bin, so removing the tree stops there and bin itself is not
  // reached.
  files_->FailOn(Op::kRemove, Bin("osqueryi"), Error("sharing violation"));
  const Status prepared = footprint_.PrepareInstallFolders();
  ASSERT_FALSE(prepared.ok());
  // The home finds its bin folder open to others and cannot take it away.
  EXPECT_EQ(prepared.error().Message(), "preparing the folder " + footprint_.Layout().home + ": " +
                                            footprint_.Layout().bin +
                                            " (others may write to it) stays: sharing violation");
  EXPECT_EQ(files_->Content(Bin("osqueryi")), "planted") << "it stays; the folder is not used";

  // Fails the protecting step itself, which comes before any listing, so the message names the
  // home alone and no entry.
  files_->FailOn(Op::kEnsure, footprint_.Layout().home, Error("access denied"));
  const Status refused = footprint_.PrepareInstallFolders();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "preparing the folder " + footprint_.Layout().home + ": access denied");
}

TEST_F(FootprintTest, ACopyReplacesTheDestinationInOneStepOrLeavesItAsItWas) {
  ASSERT_TRUE(footprint_.PrepareInstallFolders().ok());
  const std::string source = Bin("new");
  const std::string target = Bin("osqueryi");
  struct Case {
    std::string name;
    Op op;
    std::string path;  // where the fault strikes
  };
  // The first four follow the order of a copy's steps; the last fails before a temporary exists.
  // The rename's fault is keyed by the path moved to, not by the temporary.
  const Case failures[] = {
      {"the temporary cannot be created", Op::kCreate, target + ".tmp"},
      {"a write fails", Op::kWrite, target + ".tmp"},
      {"the flush fails", Op::kSync, target + ".tmp"},
      {"the rename fails", Op::kRename, target},
      {"the source cannot be opened", Op::kOpen, source},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    // Source and target are set afresh for each case. At 200,000 bytes the source is larger than
    // the 64 KiB copy buffer, so the copy takes several writes.
    files_->AddFile(source, std::string(200'000, 'n'));
    files_->AddFile(target, "old");
    files_->FailOn(c.op, c.path, Error("injected"));
    const Status copied = footprint_.CopyFileAtomic(source, target, "Installing...");
    ASSERT_FALSE(copied.ok());
    // An exact match: the copy hands on the error of the failing step without adding to it, and
    // cleaning up does not replace it.
    EXPECT_EQ(copied.error().Message(), "injected");
    EXPECT_EQ(files_->Content(target), "old");
    EXPECT_FALSE(files_->Exists(target + ".tmp"));
  }
  // The same copy without a new fault. It relies on an injected fault striking once, or the last
  // one would still stop the source from being opened.
  const Status copied = footprint_.CopyFileAtomic(source, target, "Installing...");
  ASSERT_TRUE(copied.ok()) << copied.error().Message();
  EXPECT_EQ(files_->Content(target), std::string(200'000, 'n'));
  EXPECT_FALSE(files_->Exists(target + ".tmp"));
  // The label shows that the bar was drawn on the stream given to the constructor and not on
  // standard error.
  EXPECT_NE(screen_.str().find("Installing..."), std::string::npos);
}

TEST_F(FootprintTest, ALeftoverTemporaryIsNeverWrittenThrough) {
  ASSERT_TRUE(footprint_.PrepareInstallFolders().ok());
  const std::string target = Bin("osqueryi");
  files_->AddFile(Bin("new"), "verified");
  // Someone still holds the temporary an earlier copy left behind.
  Result<std::unique_ptr<WritableFile>> held = files_->CreateNew(target + ".tmp", 0644);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(footprint_.CopyFileAtomic(Bin("new"), target, "Installing...").ok());
  // The old handle can still be written to, but it leads to the file that CreateFile removed. Had
  // the copy reused the temporary, this text would have ended up in the target.
  ASSERT_TRUE((*held)->Write("payload").ok());
  EXPECT_EQ(files_->Content(target), "verified");
}

TEST_F(FootprintTest, FilesAreOnlyWrittenIntoProtectedFoldersFromTheAgentsOwnSources) {
  // Planted without preparing the folders, so bin is still open to others when the copy starts.
  files_->AddFolder(footprint_.Layout().bin, "others may write to it");
  files_->AddFile(Bin("new"), "x");
  const Status unprotected = footprint_.CopyFileAtomic(Bin("new"), Bin("osqueryi"), "x");
  ASSERT_FALSE(unprotected.ok());
  EXPECT_TRUE(Is(unprotected.error(), platform::kErrUntrusted));
  // The message names the temporary and not the destination, because the temporary is the path
  // that CreateFile checks.
  EXPECT_EQ(unprotected.error().Message(), "refusing to write " + Bin("osqueryi.tmp") +
                                               ": its folder is not protected: others may write "
                                               "to it");

  ASSERT_TRUE(footprint_.PrepareInstallFolders().ok());
  // Added after the preparation, which would have removed it as a foreign entry. The folder is now
  // in order, so the refusal can only come from opening the source.
  files_->AddFile(Bin("planted"), "x", Judgement{"it is owned by uid 4321", ""});
  const Status foreign = footprint_.CopyFileAtomic(Bin("planted"), Bin("osqueryi"), "x");
  ASSERT_FALSE(foreign.ok());
  EXPECT_TRUE(Is(foreign.error(), platform::kErrUntrusted));
  EXPECT_FALSE(files_->Exists(Bin("osqueryi")));
}

TEST_F(FootprintTest, ATreeIsRemovedWithoutFollowingItsLinks) {
  const std::string tree = JoinPath(footprint_.Layout().home, "old");
  files_->AddFile(JoinPath(tree, "a/b/c"), "x");
  files_->AddFile("/elsewhere/precious", "keep");
  // The link leads to a folder outside the tree: walking through it would reach the file that has
  // to stay.
  files_->AddLink(JoinPath(tree, "a/link"), "/elsewhere");
  ASSERT_TRUE(footprint_.RemoveTree(tree).ok());
  EXPECT_FALSE(files_->Exists(tree));
  EXPECT_EQ(files_->Content("/elsewhere/precious"), "keep");
  EXPECT_TRUE(footprint_.RemoveTree(tree).ok()) << "a missing tree is no error";

  files_->AddFile(JoinPath(tree, "a/stuck"), "x");
  // The failure is two levels down. It comes back unchanged through each level, and the folders
  // above it are not tried, since they still hold the file.
  files_->FailOn(Op::kRemove, JoinPath(tree, "a/stuck"), Error("in use"));
  const Status stuck = footprint_.RemoveTree(tree);
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error().Message(), "in use");
  EXPECT_TRUE(files_->Exists(JoinPath(tree, "a/stuck")));
}

TEST_F(FootprintTest, ASwapKeepsThePreviousExecutableUntilCommittedAndRollsBack) {
  ASSERT_TRUE(footprint_.PrepareInstallFolders().ok());
  const std::string target = Bin("osqueryi");
  files_->AddFile(target, "v1");
  files_->AddFile(Bin("fetched"), "v2");

  // Begin only makes the backup, so the target still holds v1 until Install.
  Result<ExecutableSwap> swap = ExecutableSwap::Begin(footprint_, target, target + ".bak", "b");
  ASSERT_TRUE(swap.ok());
  ASSERT_TRUE(swap->Install(Bin("fetched"), "u").ok());
  EXPECT_EQ(files_->Content(target), "v2");
  EXPECT_EQ(files_->Content(target + ".bak"), "v1");
  ASSERT_TRUE(swap->RollBack().ok());
  EXPECT_EQ(files_->Content(target), "v1");
  // RollBack moves the backup over the target instead of copying it, which also clears the name
  // for the next swap.
  EXPECT_FALSE(files_->Exists(target + ".bak"));

  // Starts from v1 again after the rollback; this time Commit drops the backup and v2 stays.
  Result<ExecutableSwap> kept = ExecutableSwap::Begin(footprint_, target, target + ".bak", "b");
  ASSERT_TRUE(kept.ok());
  ASSERT_TRUE(kept->Install(Bin("fetched"), "u").ok());
  kept->Commit();
  EXPECT_EQ(files_->Content(target), "v2");
  EXPECT_FALSE(files_->Exists(target + ".bak"));

  // The backup is itself written through a temporary, hence the double suffix. Begin fails before
  // anything is done to the target, which keeps the v2 of the committed swap.
  files_->FailOn(Op::kCreate, target + ".bak.tmp", Error("disk full"));
  Result<ExecutableSwap> failed = ExecutableSwap::Begin(footprint_, target, target + ".bak", "b");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(files_->Content(target), "v2");
}

TEST_F(FootprintTest, ARemovalAfterExitPassesThePathSoNoShellReadsItAsACommand) {
  const bool windows = platform::OperatingSystemName() == "windows";
  const std::string folder = footprint_.Layout().bin;
  files_->AddFile(JoinPath(folder, "KelvarinCollector.exe"), "running");
  std::vector<platform::ProcessSpec> started;
  // Stands in for the platform's starter: it keeps the spec and reports success, so no process
  // runs.
  const DetachedStarter record = [&started](const platform::ProcessSpec& spec) {
    started.push_back(spec);
    return Status();
  };
  ASSERT_TRUE(footprint_.DeleteAfterExit(folder, 3, record).ok());
  ASSERT_EQ(started.size(), 1u);
  if (windows) {
    // A delay of 3 becomes a count of 4: ping sends the first echo at once and waits about a
    // second before each further one, so four echoes take about three seconds.
    EXPECT_EQ(started[0].raw_command_line,
              "cmd.exe /c ping 127.0.0.1 -n 4 >nul & rmdir /s /q \"" + folder + "\"");
  } else {
    EXPECT_EQ(started[0].program, "/bin/sh");
    // The path travels as an argument of its own, and the script text in args[1] does not contain
    // it, so the shell takes it as data whatever characters it holds.
    EXPECT_EQ(started[0].args.back(), folder);
    EXPECT_EQ(started[0].args[1].find(folder), std::string::npos);
  }
  EXPECT_FALSE(started[0].environment.contains("TOKEN"));

  // A missing path succeeds without a start, so the count stays at the one from above.
  ASSERT_TRUE(footprint_.DeleteAfterExit(JoinPath(folder, "absent"), 3, record).ok());
  EXPECT_EQ(started.size(), 1u) << "nothing to remove, nothing started";
}

// cmd.exe reads these even inside the double quotes around the path (or they end the quotes):
// such a path is refused before any shell starts, whatever is there.
TEST_F(FootprintTest, ARemovalAfterExitRefusesAPathTheShellWouldReadAsACommand) {
  struct Case {
    std::string name;
    std::string shown;  // how the refusal names the character
  };
  // Printable characters are shown in single quotes and control characters as two hex digits: a
  // line feed is 10, so 0x0a, and a tab is 9, so 0x09.
  const Case cases[] = {
      {"a\"b", "'\"'"},
      {"100%PATH%", "'%'"},
      {"bang!var!", "'!'"},
      {"caret^", "'^'"},
      {"x & calc", "'&'"},
      {"pipe|more", "'|'"},
      {"in<put", "'<'"},
      {"out>put", "'>'"},
      {"line\nbreak", "the control character 0x0a"},
      {std::string("tab\there"), "the control character 0x09"},
  };
  std::size_t starts = 0;
  const DetachedStarter record = [&starts](const platform::ProcessSpec&) {
    ++starts;
    return Status();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string odd = JoinPath(footprint_.Layout().home, c.name);
    // The folder exists, so the refusal is due to its name; a missing path would have ended
    // without an error.
    files_->AddFolder(odd);
    const Status refused = footprint_.DeleteAfterExit(odd, 3, record);
    ASSERT_FALSE(refused.ok());
    // The same message is expected on every platform, although it is cmd.exe that gives these
    // characters a meaning.
    EXPECT_EQ(refused.error().Message(), "refusing to schedule the removal of " + odd +
                                             ": it holds " + c.shown +
                                             ", which the command shell would read as part of a "
                                             "command");
    EXPECT_TRUE(files_->Exists(odd));
  }
  EXPECT_EQ(starts, 0u);
  // The counterpart of the cases above: punctuation outside the refused set must still lead to a
  // start, so the check cannot simply reject all unusual names.
  const std::string plain = JoinPath(footprint_.Layout().home, "Kelvarin (x86) bin-2.0_~$@#");
  files_->AddFolder(plain);
  ASSERT_TRUE(footprint_.DeleteAfterExit(plain, 3, record).ok());
  EXPECT_EQ(starts, 1u) << "ordinary punctuation, blanks and parentheses are safe when quoted";
}

TEST(FootprintRemovalTest, ARemovalAfterExitTakesTheFolderAwayOnceTheDelayHasPassed) {
  testing::ScratchDir scratch;
  service::InstallLayout layout;
  // Only home and bin are set, which is enough because the removal works on the path it is given.
  layout.home = scratch.File("home");
  layout.bin = JoinPath(layout.home, "bin");
  const std::string running = JoinPath(layout.bin, "in-use.exe");
  ASSERT_TRUE(platform::MakeDirectories(layout.bin, 0755).ok());
  std::ofstream(PathFromUtf8(running)) << "running";
  Footprint footprint(layout, SystemFileSystem(), testing::MakeTestLogger().logger);
  // With no starter passed, the default launches a real detached process, here with no delay.
  ASSERT_TRUE(footprint.DeleteAfterExit(layout.bin, 0).ok());
  // A detached process leaves nothing to wait on, so the folder is polled: at most 3000 rounds of
  // 10 ms, about 30 seconds, ending as soon as it is gone.
  for (int waited = 0; PathExists(layout.bin) && waited < 3000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(PathExists(layout.bin));
  EXPECT_TRUE(PathExists(layout.home)) << "only what was named goes";
}

}  // namespace
}  // namespace kelvarin::footprint

/*
 * Exercises UploadJournal against real files in a scratch folder, with several journal objects in
 * one process standing in for separate processes. Destroying an object plays the end of its
 * process, and a later object calls Recover to collect the paths that were recorded but not marked
 * done. The tests follow a path from NoteRecorded through NoteDone or a takeover, and look at the
 * folder itself to see which journal files remain. Object lifetimes therefore matter: a journal
 * still in scope counts as live and must not be taken over.
 */
#include "daemon/upload_journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "platform/entry.hpp"
#include "platform/file.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::daemon {
namespace {

class UploadJournalTest : public ::testing::Test {
 protected:
  // The file has to exist on disk, because Recover leaves out paths whose file is gone.
  std::string ResultFile(const std::string& name) {
    const std::string path = dir_.File(name);
    std::ofstream(PathFromUtf8(path)) << "{}\n";
    return path;
  }
  // Lists the folder afresh on each call, so a test sees journals appear and disappear between
  // steps.
  std::vector<std::string> Journals() const {
    std::vector<std::string> journals;
    const std::vector<std::string> names = platform::ListFolder(dir_.path()).value();
    for (const std::string& name : names) {
      if (IsUploadJournalName(name)) journals.push_back(JoinPath(dir_.path(), name));
    }
    return journals;
  }
  // Builds one journal line by hand: the mark, the path as a JSON string, then a newline. A '+'
  // records a path and a '-' marks it done, so '+' with a.json gives +"a.json".
  static std::string Noted(char mark, const std::string& path) {
    return std::string(1, mark) + nlohmann::json(path).dump() + "\n";
  }
  static std::vector<std::string> Sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  kelvarin::testing::ScratchDir dir_;
};

TEST_F(UploadJournalTest, ANewProcessTakesOverWhatEndedProcessesLeftOutstanding) {
  const std::string a = ResultFile("a.json");
  // A space, a two-byte UTF-8 letter and punctuation check that a path survives being written to
  // the journal and read back unchanged.
  const std::string b = ResultFile("b \xc3\xbc & [name].json");
  const std::string c = ResultFile("c.json");
  // Only the name is made; no file is created, so this path must be missing from the recovered
  // list.
  const std::string vanished = dir_.File("vanished.json");
  {
    UploadJournal ended(dir_.path());
    for (const std::string& path : {a, b, vanished, c}) ASSERT_TRUE(ended.NoteRecorded(path).ok());
    ASSERT_TRUE(ended.NoteDone(a).ok());
    // Marking a path done that was never recorded is accepted and must not disturb the others.
    ASSERT_TRUE(ended.NoteDone(dir_.File("never-recorded.json")).ok());
  }
  // A crash in the middle of a line leaves it unfinished.
  ASSERT_EQ(Journals().size(), 1u);
  // Neither the closing quote nor the newline is written, so this done mark does not count and c
  // must still be recovered.
  std::ofstream(PathFromUtf8(Journals().front()), std::ios::app) << "-\"" << c;
  // The one journal an earlier agent kept for the whole folder, with a path noted again.
  const std::string d = ResultFile("d.json");
  const std::string e = ResultFile("e.json");
  // The marks apply in order: d is recorded, done and recorded again, so it ends outstanding, as
  // does e.
  std::ofstream(PathFromUtf8(dir_.File(std::string(kUploadJournalName))), std::ios::binary)
      << Noted('+', d) << Noted('+', e) << Noted('-', d) << Noted('+', d);

  {
    UploadJournal next(dir_.path());
    Result<std::vector<std::string>> recovered = next.Recover();
    ASSERT_TRUE(recovered.ok()) << recovered.error().Message();
    EXPECT_EQ(Sorted(*recovered), Sorted({b, c, d, e})) << "no vanished file";
    EXPECT_EQ(Journals(), std::vector<std::string>{next.path()})
        << "the taken journals are gone; what they held is noted in this one";
    // One path, e, is held back so that the journal still has something outstanding for the next
    // check.
    for (const std::string& path : {b, c, d}) ASSERT_TRUE(next.NoteDone(path).ok());
    EXPECT_EQ(Sorted(*UploadJournal(dir_.path()).Recover()), std::vector<std::string>{})
        << "a live process's journal is never taken over";
    ASSERT_TRUE(next.NoteDone(e).ok());
    EXPECT_TRUE(Journals().empty()) << "nothing outstanding, no journal";
    ASSERT_TRUE(next.NoteRecorded(e).ok());
    EXPECT_EQ(Journals(), std::vector<std::string>{next.path()}) << "made again when needed";
  }
  EXPECT_EQ(Journals().size(), 1u) << "left for the next process, with e outstanding";
}

// A run-once beside the daemon on one output folder: neither loses the other's pending files,
// and when the daemon dies, the next process uploads what it left.
TEST_F(UploadJournalTest, ProcessesSharingAFolderNeverLoseEachOthersFiles) {
  const std::string daemon_file = ResultFile("daemon.json");
  const std::string run_once_file = ResultFile("run-once.json");
  // The optional lets the test end the daemon's journal at a chosen moment, after the run-once
  // journal has come and gone.
  std::optional<UploadJournal> daemon;
  daemon.emplace(dir_.path());
  ASSERT_TRUE(daemon->NoteRecorded(daemon_file).ok());
  {
    UploadJournal run_once(dir_.path());
    // The daemon's file is outstanding at this point, yet its journal is live, so there is nothing
    // to recover.
    EXPECT_TRUE(run_once.Recover()->empty());
    ASSERT_TRUE(run_once.NoteRecorded(run_once_file).ok());
    ASSERT_TRUE(run_once.NoteDone(run_once_file).ok());
  }
  daemon.reset();  // dies with its file outstanding

  UploadJournal next(dir_.path());
  EXPECT_EQ(*next.Recover(), std::vector<std::string>{daemon_file});
}

TEST_F(UploadJournalTest, OnlyResultFilesBesideTheJournalAreTakenOver) {
  const std::string result = ResultFile("r.json");
  const kelvarin::testing::ScratchDir elsewhere;
  const std::string outside = elsewhere.File("secret.json");
  std::ofstream(PathFromUtf8(outside)) << "{}\n";
  const std::string climbing = JoinPath(JoinPath(dir_.path(), ".."), "x.json");
  const std::string not_a_result = ResultFile("collector.env");
  {
    UploadJournal ended(dir_.path());
    // Noting accepts all four paths; the filtering is expected later, when Recover reads them
    // back.
    for (const std::string& path : {outside, climbing, not_a_result, result})
      ASSERT_TRUE(ended.NoteRecorded(path).ok());
  }
  EXPECT_EQ(*UploadJournal(dir_.path()).Recover(), std::vector<std::string>{result});
}

}  // namespace
}  // namespace kelvarin::daemon

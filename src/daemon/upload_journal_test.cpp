#include "daemon/upload_journal.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::daemon {
namespace {

class UploadJournalTest : public ::testing::Test {
 protected:
  std::string ResultFile(const std::string& name) {
    const std::string path = dir_.File(name);
    std::ofstream(PathFromUtf8(path)) << "{}\n";
    return path;
  }

  kelvarin::testing::ScratchDir dir_;
  const std::string journal_path_ = dir_.File(std::string(kUploadJournalName));
};

TEST_F(UploadJournalTest, ANewProcessRecoversWhatWasRecordedAndNotYetDone) {
  const std::string a = ResultFile("a.json");
  const std::string b = ResultFile("b \xc3\xbc & [name].json");
  const std::string c = ResultFile("c.json");
  const std::string vanished = dir_.File("vanished.json");
  {
    UploadJournal journal(journal_path_);
    for (const std::string& path : {a, b, vanished, c})
      ASSERT_TRUE(journal.NoteRecorded(path).ok());
    ASSERT_TRUE(journal.NoteDone(a).ok());
    ASSERT_TRUE(journal.NoteDone(dir_.File("never-recorded.json")).ok());
  }
  // A crash in the middle of a line leaves it unfinished.
  std::ofstream(PathFromUtf8(journal_path_), std::ios::app) << "-\"" << c;

  UploadJournal next(journal_path_);
  Result<std::vector<std::string>> recovered = next.Recover();
  ASSERT_TRUE(recovered.ok()) << recovered.error().Message();
  EXPECT_EQ(*recovered, (std::vector<std::string>{b, c}))
      << "in the order recorded, no vanished file";

  // Recovering rewrote the journal to just those, and it goes once they are done.
  EXPECT_EQ(*UploadJournal(journal_path_).Recover(), (std::vector<std::string>{b, c}));
  ASSERT_TRUE(next.NoteDone(c).ok());
  EXPECT_EQ(*UploadJournal(journal_path_).Recover(), (std::vector<std::string>{b}));
  UploadJournal last(journal_path_);
  ASSERT_TRUE(last.Recover().ok());
  ASSERT_TRUE(last.NoteDone(b).ok());
  EXPECT_FALSE(PathExists(journal_path_)) << "nothing outstanding, no journal";
  EXPECT_TRUE(UploadJournal(journal_path_).Recover()->empty());
}

TEST_F(UploadJournalTest, OnlyResultFilesBesideTheJournalAreRecovered) {
  const std::string result = ResultFile("r.json");
  const kelvarin::testing::ScratchDir elsewhere;
  const std::string outside = elsewhere.File("secret.json");
  std::ofstream(PathFromUtf8(outside)) << "{}\n";
  const std::string climbing = JoinPath(JoinPath(dir_.path(), ".."), "x.json");
  const std::string not_a_result = ResultFile("collector.env");
  {
    UploadJournal journal(journal_path_);
    for (const std::string& path : {outside, climbing, not_a_result, result})
      ASSERT_TRUE(journal.NoteRecorded(path).ok());
  }
  EXPECT_EQ(*UploadJournal(journal_path_).Recover(), std::vector<std::string>{result});
}

}  // namespace
}  // namespace kelvarin::daemon

/*
 * Drives SwapIntoPlace over a file system held in memory, whose faults are set per operation and
 * path. The fixture starts each test with an old program at the target and a new one beside it,
 * and the tests read the file contents afterwards to see which program ended up where. Together
 * they cover a clean swap, a leftover that stays, a placement that is undone, and failures before
 * the target moves.
 */
#include "selfupdate/sibling_swap.hpp"

#include <gtest/gtest.h>

#include "base/path.hpp"
#include "platform/environment.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::selfupdate {
namespace {

using SwapOp = kelvarin::testing::MemoryFileSystem::Op;

// The layout follows the system the test runs on, because the sibling names come from
// std::filesystem, which splits at backslashes only on Windows.
service::InstallLayout SwapLayout() {
  return platform::OperatingSystemName() == "windows"
             ? service::WindowsLayout("C:\\Data", "C:\\Programs", "kelvarin-collector")
             : service::PosixLayout("/data", "kelvarin-collector");
}

class SiblingSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_->AddFolder(layout_.bin);
    files_->AddFile(paths_.target, "old program");
    files_->AddFile(paths_.fresh, "new program");
  }

  // A missing file reads as "<missing>", so a comparison fails with a readable text.
  std::string Text(const std::string& path) const {
    return files_->Content(path).value_or("<missing>");
  }

  // The order of these members matters: paths_ is built from layout_, and footprint_ from layout_,
  // files_ and log_, so each must be declared after what it uses.
  const service::InstallLayout layout_ = SwapLayout();
  const SiblingPaths paths_ = SiblingPaths::Of(JoinPath(layout_.bin, "kelvarin-collector.exe"));
  std::shared_ptr<kelvarin::testing::MemoryFileSystem> files_ =
      std::make_shared<kelvarin::testing::MemoryFileSystem>();
  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
  footprint::Footprint footprint_{layout_, files_, log_.logger};
};

TEST_F(SiblingSwapTest, SiblingsAreHiddenNamesBesideTheTarget) {
  EXPECT_EQ(paths_.fresh, JoinPath(layout_.bin, ".kelvarin-collector.exe.new"));
  EXPECT_EQ(paths_.old, JoinPath(layout_.bin, ".kelvarin-collector.exe.old"));
  EXPECT_EQ(paths_.download, JoinPath(layout_.bin, ".kelvarin-collector.exe.download"));
}

// The leftover of an earlier update must not block the swap, and neither it nor the program just
// replaced may remain.
TEST_F(SiblingSwapTest, TheNewFileTakesThePlaceAndTheEarlierOldOneGoes) {
  files_->AddFile(paths_.old, "an update ago");
  const Status swapped = SwapIntoPlace(footprint_, paths_);
  ASSERT_TRUE(swapped.ok()) << swapped.error().Message();
  EXPECT_EQ(Text(paths_.target), "new program");
  EXPECT_FALSE(files_->Exists(paths_.fresh));
  EXPECT_FALSE(files_->Exists(paths_.old));
}

TEST_F(SiblingSwapTest, AReplacedFileThatCannotBeRemovedIsHiddenAndLeft) {
  // The first removal clears the earlier ".old"; the second, after the swap, is refused as for
  // a running executable.
  files_->FailOn(SwapOp::kRemove, paths_.old, Error("the file is in use"), 1, 1);
  const Status swapped = SwapIntoPlace(footprint_, paths_);
  ASSERT_TRUE(swapped.ok()) << swapped.error().Message();
  EXPECT_EQ(Text(paths_.target), "new program");
  EXPECT_EQ(Text(paths_.old), "old program");
  EXPECT_TRUE(files_->IsHidden(paths_.old));

  // Hiding may fail too: the swap stands, and says so in the log.
  (void)files_->Remove(paths_.old);
  // The first swap used up the new file, so the second round needs another; its target now holds
  // "new program".
  files_->AddFile(paths_.fresh, "newer program");
  files_->FailOn(SwapOp::kRemove, paths_.old, Error("the file is in use"), 1, 1);
  files_->FailOn(SwapOp::kHide, paths_.old, Error("access denied"));
  ASSERT_TRUE(SwapIntoPlace(footprint_, paths_).ok());
  EXPECT_EQ(Text(paths_.target), "newer program");
  EXPECT_EQ(log_.log->WithMessage("could not hide the replaced executable").size(), 1u);
}

// The fault has to hit only the move of the new file onto the target: the move aside before it and
// the move back after it must both work.
TEST_F(SiblingSwapTest, WhenTheNewFileCannotBeMovedInTheOldOneIsMovedBack) {
  files_->FailOn(SwapOp::kRename, paths_.target, Error("disk full"));
  const Status swapped = SwapIntoPlace(footprint_, paths_);
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error().Message(),
            "move the new executable to " + paths_.target + ": disk full");
  EXPECT_EQ(Text(paths_.target), "old program");
  EXPECT_FALSE(files_->Exists(paths_.old));
}

// Each fault strikes before the target has moved: the first at clearing the earlier ".old", the
// second at the rename to that name.
TEST_F(SiblingSwapTest, NothingIsTouchedWhenTheTargetCannotBeMovedAside) {
  const std::pair<SwapOp, std::string> faults[] = {
      {SwapOp::kRemove, "remove the earlier " + paths_.old + ": in use"},
      {SwapOp::kRename, "move " + paths_.target + " aside: in use"},
  };
  for (const auto& [op, error] : faults) {
    // The file must exist for the removal fault to count, since a failed removal of a name that is
    // not there passes as success.
    files_->AddFile(paths_.old, "an update ago");
    files_->FailOn(op, paths_.old, Error("in use"));
    const Status swapped = SwapIntoPlace(footprint_, paths_);
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().Message(), error);
    EXPECT_EQ(Text(paths_.target), "old program");
    EXPECT_EQ(Text(paths_.fresh), "new program");
    (void)files_->Remove(paths_.old);
  }
}

}  // namespace
}  // namespace kelvarin::selfupdate

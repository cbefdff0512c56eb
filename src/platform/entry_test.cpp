/*
 * Checks the entry and file calls together, without platform-specific calls. Each test works in a
 * scratch folder of its own and covers one promise: own entries are told apart from those others
 * may write to, hiding leaves the entry in place, a file still held by its writer is not swept,
 * and exclusive creation does not replace what is there.
 */
#include "platform/entry.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "support/open_folder.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::platform {
namespace {

TEST(EntryTest, WhatTheAgentMakesIsItsOwnAndWhatOthersMayChangeIsNot) {
  testing::ScratchDir scratch;
  const std::string own = scratch.File("own");
  std::ofstream(PathFromUtf8(own)) << "abc";
  Result<EntryInfo> file = InspectEntry(own);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_EQ(file->kind, EntryKind::kFile);
  EXPECT_EQ(file->size, 3u);
  // Untrusted falls back to open_to_others when foreign is empty, so an empty answer rules out
  // both reasons.
  EXPECT_EQ(file->Untrusted(), "");
  EXPECT_EQ(File::OpenReadOwn(own, Ownership::kOnlyAgentMayChange).value().ReadRest().value(),
            "abc");

  const std::string open = scratch.File("open");
  ASSERT_TRUE(testing::PlantOpenFile(open, "x").ok());
  Result<EntryInfo> opened = InspectEntry(open);
  ASSERT_TRUE(opened.ok());
  EXPECT_NE(opened->open_to_others, "");
  // Write access for others is grounds for refusal under kOnlyAgentMayChange, even for a file that
  // could be the agent's own.
  Result<File> refused = File::OpenReadOwn(open, Ownership::kOnlyAgentMayChange);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), kErrUntrusted)) << refused.error().Message();

  Result<EntryInfo> folder = InspectEntry(scratch.path());
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->kind, EntryKind::kFolder);
  EXPECT_TRUE(Is(InspectEntry(scratch.File("absent")).error(), kErrNotFound));
  // Identity compares volume and index together, so two entries on one volume still differ by
  // index.
  EXPECT_NE(InspectEntry(own)->identity, folder->identity);
}

TEST(EntryTest, HidingKeepsTheEntryAndNeedsOneThere) {
  testing::ScratchDir scratch;
  const std::string file = scratch.File(".replaced.old");
  std::ofstream(PathFromUtf8(file)) << "program";
  const Status hidden = HideEntry(file);
  ASSERT_TRUE(hidden.ok()) << hidden.error().Message();
  // The seven bytes of "program" are still there, so hiding changed neither the name nor the
  // length.
  EXPECT_EQ(InspectEntry(file)->size, 7u);
  EXPECT_TRUE(Is(HideEntry(scratch.File("absent")).error(), kErrNotFound));
}

TEST(EntryTest, AFileBeingWrittenIsNeverSweptAndOneLeftBehindIs) {
  testing::ScratchDir scratch;
  const std::string partial = scratch.File("x.json.partial");
  Result<File> writer = File::CreateExclusive(partial, 0600);
  ASSERT_TRUE(writer.ok());
  // The same file is swept twice: first while the writer holds it, then after Close has ended the
  // hold.
  ASSERT_TRUE(writer->HoldWhileOpen().ok());
  // A file in use gives a successful result holding false, not an error. The second sweep gives
  // true, and the third fails because nothing is left.
  EXPECT_EQ(RemoveIfAbandoned(partial).value(), false);
  EXPECT_TRUE(PathExists(partial));
  // Writing after the first sweep shows that it left the writer's handle usable.
  ASSERT_TRUE(writer->WriteAll("still writing").ok());
  ASSERT_TRUE(writer->Close().ok());
  EXPECT_EQ(RemoveIfAbandoned(partial).value(), true);
  EXPECT_FALSE(PathExists(partial));
  EXPECT_TRUE(Is(RemoveIfAbandoned(partial).error(), kErrNotFound));
}

TEST(EntryTest, ANewFileIsNeverCreatedOverAnythingThatIsThere) {
  testing::ScratchDir scratch;
  const std::string there = scratch.File("there");
  std::ofstream(PathFromUtf8(there)) << "kept";
  Result<File> created = File::CreateExclusive(there, 0600);
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(Is(created.error(), kErrAlreadyExists)) << created.error().Message();
  EXPECT_EQ(ReadWholeFile(there).value(), "kept");
  // Removing the path twice proves that the first call took effect, since the second must find
  // nothing.
  ASSERT_TRUE(RemoveEntry(there).ok());
  EXPECT_TRUE(Is(RemoveEntry(there).error(), kErrNotFound));
}

}  // namespace
}  // namespace kelvarin::platform

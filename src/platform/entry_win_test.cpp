/*
 * Checks on a real scratch file that hiding an entry adds the hidden attribute without dropping
 * those it already had, and that a missing entry is reported as kErrNotFound.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/path.hpp"
#include "base/utf.hpp"
#include "platform/entry.hpp"
#include "platform/os_error.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::platform {
namespace {

TEST(EntryWinTest, AHiddenEntryCarriesTheHiddenAttributeAndKeepsItsOthers) {
  kelvarin::testing::ScratchDir scratch;
  const std::string file = scratch.File("replaced.exe");
  std::ofstream(PathFromUtf8(file)) << "program";
  const std::wstring wide = utf::Widen(file);
  // Read-only is set first so that there is an attribute to lose: a HideEntry that wrote the
  // hidden bit alone would fail the second EXPECT_NE below.
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));

  const Status hidden = HideEntry(file);
  ASSERT_TRUE(hidden.ok()) << hidden.error().Message();
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(Is(HideEntry(scratch.File("absent")).error(), kErrNotFound));
  ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace kelvarin::platform

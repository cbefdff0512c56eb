#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::platform {
namespace {

// Callers tell a missing file and a name clash from other failures by kind, without asking the
// file system again; the system's code stays with the error.
TEST(OsErrorTest, FileFailuresCarryTheirKindAndSystemCode) {
  const testing::ScratchDir dir;
  const std::pair<Result<File>, const ErrorKind*> cases[] = {
      {File::OpenRead(dir.File("missing")), &kErrNotFound},
      {File::OpenRead(dir.File("missing-folder/file")), &kErrNotFound},
      {File::CreateExclusive(dir.File("taken"), 0600), nullptr},
      {File::CreateExclusive(dir.File("taken"), 0600), &kErrAlreadyExists},
  };
  for (const auto& [file, kind] : cases) {
    if (kind == nullptr) {
      EXPECT_TRUE(file.ok()) << file.error().Message();
      continue;
    }
    ASSERT_FALSE(file.ok()) << kind->text;
    EXPECT_TRUE(Is(file.error(), *kind)) << file.error().Message();
    ASSERT_NE(As<OsErrorCode>(file.error()), nullptr);
    EXPECT_NE(As<OsErrorCode>(file.error())->code, 0);
  }
}

}  // namespace
}  // namespace kelvarin::platform

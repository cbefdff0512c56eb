/*
 * Checks the comparison of a file's SHA-256 with the digest pinned for a version and platform,
 * using a real file in a scratch directory. One pin table serves four calls: a matching digest, a
 * wrong one, a platform without a pin and a path without a file. The text of each failure is
 * checked too.
 */
#include "installer/integrity.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/path.hpp"
#include "footprint/file_system.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::installer {
namespace {

// SHA-256 of "abc".
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(IntegrityTest, ComparesTheFilesDigestWithThePin) {
  testing::ScratchDir scratch;
  const std::string path = scratch.File("archive.zip");
  // The unnamed stream is destroyed at the end of this statement, which closes the file before the
  // first check reads it. Binary mode keeps the content at exactly the three bytes the digest was
  // made from.
  std::ofstream(PathFromUtf8(path), std::ios::binary) << "abc";
  const PinTable pins = {{"5.19.0",
                          {{{"windows", "amd64"}, {"u", std::string(kAbcDigest)}},
                           {{"linux", "amd64"}, {"u", std::string(64, '0')}}}}};

  EXPECT_TRUE(
      VerifyFileIntegrity(*footprint::SystemFileSystem(), pins, path, "5.19.0", "windows", "amd64")
          .ok());
  const Status mismatch =
      VerifyFileIntegrity(*footprint::SystemFileSystem(), pins, path, "5.19.0", "linux", "amd64");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().Message(), "integrity check failed for " + path +
                                            ": expected sha256 " + std::string(64, '0') + ", got " +
                                            std::string(kAbcDigest));
  // The version is in the table but darwin is not, so this fails for want of a pin.
  const Status unpinned =
      VerifyFileIntegrity(*footprint::SystemFileSystem(), pins, path, "5.19.0", "darwin", "amd64");
  ASSERT_FALSE(unpinned.ok());
  EXPECT_TRUE(unpinned.error().Message().starts_with("no osquery pin for version 5.19.0"));
  const Status missing =
      VerifyFileIntegrity(*footprint::SystemFileSystem(), pins, scratch.File("absent.zip"),
                          "5.19.0", "windows", "amd64");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Message().starts_with("opening " + scratch.File("absent.zip") +
                                                    " for integrity check: "))
      << missing.error().Message();
}

}  // namespace
}  // namespace kelvarin::installer

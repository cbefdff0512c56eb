/*
 * Compares digests with known values and checks that feeding in pieces, empty ones included,
 * changes nothing.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kelvarin::platform {
namespace {

// value() is taken unchecked, since an in-memory stream is not expected to fail.
std::string HexOf(std::string_view text) {
  std::istringstream stream{std::string(text)};
  return HexDigest(Sha256OfStream(stream).value());
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // One million 'a': many reads of the stream, one digest.
  EXPECT_EQ(HexOf(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The empty piece must leave the digest as it is, and a second Finish must return an error instead
// of another digest.
TEST(Sha256Test, PiecesMakeTheSameDigestAsTheWhole) {
  Result<Sha256> hasher = Sha256::New();
  ASSERT_TRUE(hasher.ok()) << hasher.error().Message();
  for (const std::string_view piece : {"a", "", "b", "c"}) ASSERT_TRUE(hasher->Update(piece).ok());
  EXPECT_EQ(HexDigest(hasher->Finish().value()), HexOf("abc"));
  EXPECT_FALSE(hasher->Finish().ok()) << "a finished hasher takes no more";
}

}  // namespace
}  // namespace kelvarin::platform

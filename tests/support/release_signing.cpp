/*
 * Locates the test keys and converts raw P-256 signatures, r followed by s in 32 big-endian bytes
 * each, into DER. It can also replace s by n - s to give a second signature that verifies equally.
 */
#include "support/release_signing.hpp"

#include <array>

#include "base/path.hpp"
#include "platform/environment.hpp"

namespace kelvarin::testing {

namespace {

// The order n of the P-256 group, big-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// Resolved from the running executable's folder, so the working directory does not matter.
std::string TestsFile(std::string_view name) {
  const auto tests_dir = PathFromUtf8(platform::ExecutablePath().value()).parent_path();
  return PathToUtf8(tests_dir / PathFromUtf8(name));
}

// A minimal positive DER INTEGER of 32 big-endian bytes.
std::string DerInteger(const std::uint8_t* bytes) {
  // Stops at 31 so that a value of zero keeps one byte.
  std::size_t skip = 0;
  while (skip < 31 && bytes[skip] == 0) ++skip;
  std::string value(reinterpret_cast<const char*>(bytes) + skip, 32 - skip);
  // DER integers are signed: a first byte of 0x80 or more would read as negative, so a zero byte
  // goes before it and the length can reach 33.
  if ((static_cast<std::uint8_t>(value[0]) & 0x80) != 0) value.insert(value.begin(), '\0');
  return std::string{'\x02', static_cast<char>(value.size())} + value;
}

}  // namespace

std::string ReleaseSigningKeyPath() { return TestsFile("release-signing-key.pem"); }
std::string OtherReleaseKeyPath() { return TestsFile("release-other-key.pem"); }

// Two integers of at most 35 bytes each make a body of at most 70, which fits DER's one-byte
// length form.
std::string DerOfSignature(const platform::P256Signature& signature) {
  const std::string body = DerInteger(signature.rs.data()) + DerInteger(signature.rs.data() + 32);
  return std::string{'\x30', static_cast<char>(body.size())} + body;
}

// Subtracts from the last byte up, carrying the borrow: 0x51 - 0x60 is -15, stored as 241 with a
// borrow of 1. Expects s between 1 and n - 1; r stays as it is.
platform::P256Signature WithMirroredS(const platform::P256Signature& signature) {
  platform::P256Signature mirrored = signature;
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const int difference = kGroupOrder[i] - signature.rs[32 + i] - borrow;
    borrow = difference < 0 ? 1 : 0;
    mirrored.rs[32 + i] = static_cast<std::uint8_t>(difference + 256 * borrow);
  }
  return mirrored;
}

}  // namespace kelvarin::testing

/*
 * Turns a DER signature into the fixed 64 bytes of r followed by s. One cursor takes the outer
 * sequence, a second takes the two integers from its contents, and each integer is checked for
 * form, padded to 32 bytes and checked for range. Both cursors must end up empty, so stray bytes
 * are refused at either level.
 */
#include "selfupdate/signature_der.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kelvarin::selfupdate {

namespace {

constexpr std::uint8_t kSequenceTag = 0x30;
constexpr std::uint8_t kIntegerTag = 0x02;
constexpr std::size_t kScalarSize = 32;

// The order n of the P-256 group, big-endian.
constexpr std::array<std::uint8_t, kScalarSize> kGroupOrder = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

Error DerError(std::string_view why) {
  return Error("signature: not a DER ECDSA P-256 signature: " + std::string(why));
}

// Reads DER values front to back; short-form lengths only, which every P-256 signature uses.
class DerCursor {
 public:
  explicit DerCursor(std::string_view bytes) : rest_(bytes) {}
  bool empty() const { return rest_.empty(); }

  // The contents of the next value, which must carry `tag`.
  Result<std::string_view> Take(std::uint8_t tag) {
    // Tag and length take two bytes; this check also keeps the subtraction below from wrapping
    // around.
    if (rest_.size() < 2 || static_cast<std::uint8_t>(rest_[0]) != tag)
      return DerError("unexpected tag");
    const auto length = static_cast<std::uint8_t>(rest_[1]);
    // A set high bit announces a longer length field. Two integers of at most 2 + 33 bytes make
    // 70, well below 128.
    if (length >= 0x80) return DerError("long-form length");
    if (rest_.size() - 2 < length) return DerError("truncated");
    const std::string_view contents = rest_.substr(2, length);
    rest_.remove_prefix(2 + length);
    return contents;
  }

 private:
  std::string_view rest_;
};

// A positive INTEGER in minimal form, as 32 big-endian bytes.
Result<std::array<std::uint8_t, kScalarSize>> ScalarOf(std::string_view integer) {
  if (integer.empty()) return DerError("empty integer");
  // DER integers are signed, so a set top bit means a negative number.
  if ((static_cast<std::uint8_t>(integer[0]) & 0x80) != 0) return DerError("negative integer");
  // A leading zero byte is allowed only where the next byte would otherwise look negative: 00 80
  // passes, 00 7f is refused.
  if (integer.size() > 1 && integer[0] == '\0' &&
      (static_cast<std::uint8_t>(integer[1]) & 0x80) == 0)
    return DerError("integer not in minimal form");
  // Dropping the sign byte brings a 33-byte integer down to 32. A lone zero byte becomes empty
  // here, yields an all-zero scalar and is refused by InRange.
  if (integer[0] == '\0') integer.remove_prefix(1);
  if (integer.size() > kScalarSize) return DerError("integer too large");
  std::array<std::uint8_t, kScalarSize> scalar{};
  // Aligned to the right: a one-byte integer lands in scalar[31], with zeros before it.
  std::copy(integer.begin(), integer.end(), scalar.end() - integer.size());
  return scalar;
}

// Both arrays are big-endian and equally long, so comparing them byte by byte compares the
// numbers; the order itself is already too large.
bool InRange(const std::array<std::uint8_t, kScalarSize>& scalar) {
  const bool zero =
      std::all_of(scalar.begin(), scalar.end(), [](std::uint8_t b) { return b == 0; });
  return !zero && std::lexicographical_compare(scalar.begin(), scalar.end(), kGroupOrder.begin(),
                                               kGroupOrder.end());
}

}  // namespace

Result<platform::P256Signature> P256SignatureFromDer(std::string_view der) {
  DerCursor outer(der);
  Result<std::string_view> sequence = outer.Take(kSequenceTag);
  if (!sequence.ok()) return sequence.error();
  if (!outer.empty()) return DerError("bytes after the signature");
  DerCursor inner(*sequence);
  platform::P256Signature signature;
  for (std::size_t half = 0; half < 2; ++half) {
    Result<std::string_view> integer = inner.Take(kIntegerTag);
    if (!integer.ok()) return integer.error();
    Result<std::array<std::uint8_t, kScalarSize>> scalar = ScalarOf(*integer);
    if (!scalar.ok()) return scalar.error();
    if (!InRange(*scalar)) return DerError("r or s out of range");
    // r fills bytes 0 to 31 and s bytes 32 to 63.
    std::copy(scalar->begin(), scalar->end(), signature.rs.begin() + half * kScalarSize);
  }
  if (!inner.empty()) return DerError("bytes after s");
  return signature;
}

}  // namespace kelvarin::selfupdate

/*
 * Checks P-256 signature verification against known vectors and their near misses. The helpers
 * turn hex constants into the raw byte arrays the verifier takes, X before Y and r before s, and
 * hash each message through Sha256OfStream, so hashing is exercised as well. In the table of
 * vectors a signature that does not match has to come back as a successful result holding false,
 * not as an error.
 */
#include "platform/ecdsa_p256.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/wine.hpp"

namespace kelvarin::platform {
namespace {

// The P-256 / SHA-256 vectors of RFC 6979, appendix A.2.5.
constexpr std::string_view kKeyX =
    "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6";
constexpr std::string_view kKeyY =
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
constexpr std::string_view kSampleR =
    "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716";
// Above half the group order: the form some signers never produce, valid all the same.
constexpr std::string_view kSampleS =
    "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8";
// n - kSampleS: the other signature of the same message with the same r.
constexpr std::string_view kSampleLowS =
    "0834E36AD29A83BF2BC9385E491D6099C8FDF9D1ED67AA7EA5F51F93782857A9";
constexpr std::string_view kTestR =
    "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367";
constexpr std::string_view kTestS =
    "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083";

template <std::size_t N>
std::array<std::uint8_t, N> FromHex(std::string_view hex) {
  // Needs 2 * N hex digits; digits beyond that are ignored. For "60FE" and N = 2, i = 0 reads "60"
  // and i = 1 reads "FE", giving 0x60 and 0xFE.
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i)
    bytes[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return bytes;
}

P256PublicKey RfcKey() { return {FromHex<64>(std::string(kKeyX) + std::string(kKeyY))}; }

P256Signature SignatureOf(std::string_view r, std::string_view s) {
  return {FromHex<64>(std::string(r) + std::string(s))};
}

Sha256Digest DigestOf(const std::string& message) {
  std::istringstream stream(message);
  return Sha256OfStream(stream).value();
}

TEST(EcdsaP256Test, VerifiesTheRfcVectorsAndNothingElse) {
  struct Case {
    std::string message;
    P256Signature signature;
    bool valid;
  };
  P256Signature flipped = SignatureOf(kTestR, kTestS);
  // r fills bytes 0 to 31, so byte 40 is the ninth byte of s: 0xBD becomes 0xBC, and a single
  // wrong bit must be enough to fail.
  flipped.rs[40] ^= 0x01;
  const Case cases[] = {
      {"sample", SignatureOf(kSampleR, kSampleS), true},
      {"sample", SignatureOf(kSampleR, kSampleLowS), true},
      {"test", SignatureOf(kTestR, kTestS), true},
      {"test", SignatureOf(kSampleR, kSampleS), false},
      {"Sample", SignatureOf(kSampleR, kSampleS), false},
      {"test", flipped, false},
  };
  for (const Case& c : cases) {
    Result<bool> verified = VerifyP256Sha256(RfcKey(), DigestOf(c.message), c.signature);
    ASSERT_TRUE(verified.ok()) << verified.error().Message();
    EXPECT_EQ(*verified, c.valid) << c.message;
  }
}

TEST(EcdsaP256Test, AKeyOffTheCurveVerifiesNothing) {
  P256PublicKey off_curve = RfcKey();
  // The last byte of Y goes from 0x99 to 0x98. For one X only Y and its negative lie on the curve,
  // and this is neither.
  off_curve.xy[63] ^= 0x01;
  Result<bool> verified =
      VerifyP256Sha256(off_curve, DigestOf("sample"), SignatureOf(kSampleR, kSampleS));
  // An error passes as well as false, since the key may be refused on import or the signature may
  // merely fail to match.
  EXPECT_FALSE(verified.ok() && *verified);
  // The unchanged key has to pass the same check, which ties the refusal below to the flipped bit.
  EXPECT_TRUE(CheckP256PublicKey(RfcKey()).ok());
  // Windows and libcrypto check the point when they import it; Wine's BCrypt does not.
  if (!kelvarin::testing::RunningUnderWine()) {
    EXPECT_FALSE(CheckP256PublicKey(off_curve).ok());
  }
}

}  // namespace
}  // namespace kelvarin::platform

/*
 * Tests reading a release key from PEM and checking signatures with it, using the built-in key and
 * signatures made during the run from key files. One test alters the message or the signature in
 * one way per case, one places s at the edge of the group order, and one gives FromPem missing,
 * doubled, cut and off-curve keys.
 */
#include "selfupdate/release_key.hpp"

#include <gtest/gtest.h>

#include "http/pem.hpp"
#include "selfupdate/release_settings.hpp"
#include "selfupdate/signature_der.hpp"
#include "support/release_signing.hpp"
#include "support/wine.hpp"

namespace kelvarin::selfupdate {
namespace {

// One line in the form of a checksum file. Only its exact bytes matter here; the digest in it is
// not compared with any file.
constexpr std::string_view kChecksums =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08  c_windows_amd64.exe\n";

// Its PEM block is found like any other, so the refusal has to come from the check of the DER.
constexpr std::string_view kP384Key = R"(-----BEGIN PUBLIC KEY-----
MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAERT//PPQEKYeWXTweYtomlJdtaLApTHYw
sFo/vdsApRlg0h8KEqarqu/HuUIObxm2Tf13HDzvXeIwV7OQQ9SxXsVuAHbhczQI
c5qdZNiB5oLW0TGb8BJjX8woSv/IkgB6
-----END PUBLIC KEY-----
)";

std::string Signed(const std::string& key_path, std::string_view message) {
  Result<std::string> signature = kelvarin::testing::SignWithKeyFile(key_path, message);
  // The streamed part is evaluated only when the expectation fails, so error() is not called on a
  // good result.
  EXPECT_TRUE(signature.ok()) << signature.error().Message();
  return signature.ok() ? *signature : "";
}

ReleaseKey BuiltInKey() {
  Result<ReleaseKey> key = ReleaseKey::FromPem(BuiltInReleaseKey());
  EXPECT_TRUE(key.ok()) << key.error().Message();
  return std::move(key).value();
}

// The two valid cases show that the key does not simply refuse everything.
TEST(ReleaseKeyTest, OnlyTheBuildsKeyOverTheExactBytesVerifies) {
  const std::string good = Signed(kelvarin::testing::ReleaseSigningKeyPath(), kChecksums);
  const platform::P256Signature raw = P256SignatureFromDer(good).value();
  platform::P256Signature zero_r = raw;
  // rs holds r in its first 32 bytes, so this clears r and leaves s as it was.
  std::fill(zero_r.rs.begin(), zero_r.rs.begin() + 32, 0);
  std::string edited(kChecksums);
  // Turns the "6" in fourth place into a "7", so the message keeps its length and its form.
  edited[3] ^= 0x01;
  std::string padded_integer = good;  // r written with one leading zero byte too many
  // The DER opens with a tag, the total length, the tag of r and the length of r, so r starts at
  // byte 4. The new byte is added to both lengths, for example 68 to 69 and 32 to 33, so they
  // still agree and only the needless zero is left to refuse.
  padded_integer.insert(4, 1, '\0');
  padded_integer[1] = static_cast<char>(padded_integer[1] + 1);
  padded_integer[3] = static_cast<char>(padded_integer[3] + 1);
  struct Case {
    std::string name;
    std::string message;
    std::string signature;
    bool valid;
  };
  const Case cases[] = {
      {"signed by the release key", std::string(kChecksums), good, true},
      // The standard accepts both (r, s) and (r, n - s); openssl writes either. Malleability
      // gains nothing here: the signed bytes cannot change.
      {"the high-S twin", std::string(kChecksums),
       kelvarin::testing::DerOfSignature(kelvarin::testing::WithMirroredS(raw)), true},
      {"signed by another key", std::string(kChecksums),
       Signed(kelvarin::testing::OtherReleaseKeyPath(), kChecksums), false},
      {"one byte of the file flipped", edited, good, false},
      {"a line feed added", std::string(kChecksums) + "\n", good, false},
      {"truncated DER", std::string(kChecksums), good.substr(0, good.size() - 1), false},
      {"a byte after the DER", std::string(kChecksums), good + '\0', false},
      {"an integer not in minimal form", std::string(kChecksums), padded_integer, false},
      {"r of zero", std::string(kChecksums), kelvarin::testing::DerOfSignature(zero_r), false},
      {"empty", std::string(kChecksums), "", false},
      {"the signature of another file", "other", good, false},
  };
  const ReleaseKey key = BuiltInKey();
  for (const Case& c : cases) {
    const Status verified = key.Verify(c.message, c.signature);
    EXPECT_EQ(verified.ok(), c.valid) << c.name;
    if (!verified.ok()) {
      // A check that could not run would also be not ok, so the kind is tested to make sure the
      // signature itself was refused.
      EXPECT_TRUE(Is(verified.error(), kErrReleaseSignatureInvalid))
          << c.name << ": " << verified.error().Message();
    }
  }
}

// The sequence length 0x26 is 38: 3 bytes for r, then 2 + 33 for s, whose leading zero keeps it
// positive. The lengths given to std::string keep the NUL bytes, at which a plain literal would
// end.
TEST(ReleaseKeyTest, ScalarsOutsideTheGroupOrderAreNoSignature) {
  // s = n: as large as the order itself; r = 1.
  const std::string s_is_order =
      std::string("\x30\x26\x02\x01\x01\x02\x21\x00", 8) +
      std::string(
          "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff"
          "\xbc\xe6\xfa\xad\xa7\x17\x9e\x84\xf3\xb9\xca\xc2\xfc\x63\x25\x51",
          32);
  // The range is checked while decoding, so no key is needed here.
  Result<platform::P256Signature> parsed = P256SignatureFromDer(s_is_order);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().Message(),
            "signature: not a DER ECDSA P-256 signature: r or s out of range");
  std::string s_below_order = s_is_order;
  // The order ends in 0x51, so this makes s equal to n - 1, the largest value allowed, and shows
  // that the limit lies exactly at n.
  s_below_order.back() = '\x50';
  EXPECT_TRUE(P256SignatureFromDer(s_below_order).ok());
}

TEST(ReleaseKeyTest, OnlyOneUncompressedP256PublicKeyIsAKey) {
  const std::string built_in(BuiltInReleaseKey());
  std::string off_curve_der = http::DecodePemBlocks(built_in).at(0).der;
  // Changes the last bit of Y, which moves the point off the curve while the size and the prefix
  // still match.
  off_curve_der.back() ^= 0x01;
  // The DER cut to 60 bytes still has the whole 27-byte prefix, so there it is the size test that
  // refuses.
  const std::pair<std::string, std::string> refused[] = {
      {"", "release key: expected exactly one PEM \"PUBLIC KEY\" block"},
      {built_in + built_in, "release key: expected exactly one PEM \"PUBLIC KEY\" block"},
      {std::string(kP384Key), "release key: not an ECDSA P-256 public key in uncompressed form"},
      {http::EncodePem("PUBLIC KEY", off_curve_der.substr(0, 60)),
       "release key: not an ECDSA P-256 public key in uncompressed form"},
  };
  for (const auto& [pem, error] : refused) {
    Result<ReleaseKey> key = ReleaseKey::FromPem(pem);
    ASSERT_FALSE(key.ok()) << error;
    EXPECT_EQ(key.error().Message(), error);
  }
  // Text around the PEM block is ignored, so a key file may carry remarks.
  EXPECT_TRUE(ReleaseKey::FromPem("comment before\n" + built_in + "after\n").ok());
  // Windows and libcrypto check the point when they import it; Wine's BCrypt does not.
  if (!kelvarin::testing::RunningUnderWine()) {
    Result<ReleaseKey> off_curve =
        ReleaseKey::FromPem(http::EncodePem("PUBLIC KEY", off_curve_der));
    ASSERT_FALSE(off_curve.ok());
    EXPECT_EQ(off_curve.error().Message(),
              "release key: ecdsa: the public key is no point of the P-256 curve");
  }
}

}  // namespace
}  // namespace kelvarin::selfupdate

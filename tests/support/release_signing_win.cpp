/*
 * Signs through CNG, which neither reads PEM nor writes DER, so both ends are converted here. The
 * key's DER is cut at fixed offsets and repacked as a BCrypt private key blob. The message is
 * hashed separately, the digest signed, and the raw r and s turned into DER by DerOfSignature, the
 * form OpenSSL produces.
 */
#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "http/pem.hpp"
#include "platform/bcrypt_util.hpp"
#include "platform/file.hpp"
#include "platform/sha256.hpp"
#include "support/release_signing.hpp"

namespace kelvarin::testing {

namespace {

using namespace std::string_view_literals;

// SEC1 ECPrivateKey of P-256 as openssl writes it: version, d, the curve, the public point.
constexpr std::string_view kBeforeScalar = "\x30\x77\x02\x01\x01\x04\x20"sv;
// The sv suffix takes the length from the literal; built from a plain pointer, the view would end
// at the embedded zero byte.
constexpr std::string_view kBetween =
    "\xa0\x0a\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\xa1\x44\x03\x42\x00\x04"sv;

// BCRYPT_ECCPRIVATE_BLOB: the header, X, Y, then d.
Result<std::vector<UCHAR>> PrivateBlobOf(const std::string& pem_text) {
  for (const http::PemBlock& block : http::DecodePemBlocks(pem_text)) {
    const std::string& der = block.der;
    // The layout is fixed: 7 bytes before d, 32 of d, 18 between and 64 of point make 121. So d
    // starts at 7, the middle part at 39 and X at 57. Blocks that differ are passed over and the
    // first match is used.
    if (block.type != "EC PRIVATE KEY" || der.size() != 121 || !der.starts_with(kBeforeScalar) ||
        der.compare(39, kBetween.size(), kBetween) != 0)
      continue;
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    std::vector<UCHAR> blob(sizeof header + 96);
    std::memcpy(blob.data(), &header, sizeof header);
    // The order changes here: the DER has d before the point, the blob wants X and Y first and d
    // last.
    std::memcpy(blob.data() + sizeof header, der.data() + 57, 64);
    std::memcpy(blob.data() + sizeof header + 64, der.data() + 7, 32);
    return blob;
  }
  return Error("no P-256 \"EC PRIVATE KEY\" in the PEM text");
}

}  // namespace

Result<std::string> SignWithKeyFile(const std::string& key_path, std::string_view message) {
  Result<std::string> pem = platform::ReadWholeFile(key_path);
  if (!pem.ok()) return pem.error();
  Result<std::vector<UCHAR>> blob = PrivateBlobOf(*pem);
  if (!blob.ok()) return blob.error();
  BCRYPT_ALG_HANDLE opened = nullptr;
  if (::BCryptOpenAlgorithmProvider(&opened, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0)
    return Error("cannot open the ECDSA provider");
  // Owned from here on, so later returns close it. The key is declared after the algorithm and is
  // therefore destroyed before it.
  const platform::UniqueBcryptAlgorithm algorithm(opened);
  BCRYPT_KEY_HANDLE imported = nullptr;
  if (::BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &imported,
                            blob->data(), static_cast<ULONG>(blob->size()), 0) < 0)
    return Error("cannot import the private key in " + key_path);
  const platform::UniqueBcryptKey key(imported);

  Result<platform::Sha256> hasher = platform::Sha256::New();
  if (!hasher.ok()) return hasher.error();
  // BCryptSignHash takes a finished digest, not the message, so the SHA-256 step is done by hand.
  if (Status fed = hasher->Update(std::span<const char>(message.data(), message.size())); !fed.ok())
    return fed.error();
  Result<platform::Sha256Digest> digest = hasher->Finish();
  if (!digest.ok()) return digest.error();
  platform::P256Signature raw;
  ULONG written = 0;
  const NTSTATUS signed_status =
      ::BCryptSignHash(key.get(), nullptr, digest->data(), static_cast<ULONG>(digest->size()),
                       raw.rs.data(), static_cast<ULONG>(raw.rs.size()), &written, 0);
  // Failing NTSTATUS values are negative. The length is checked as well, because DerOfSignature
  // reads all 64 bytes of r and s.
  if (signed_status < 0 || written != raw.rs.size())
    return Error("signing failed: status " +
                 std::to_string(static_cast<unsigned long>(signed_status)));
  return DerOfSignature(raw);
}

}  // namespace kelvarin::testing

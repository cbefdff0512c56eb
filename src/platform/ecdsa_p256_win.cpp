#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bcrypt_util.hpp"
#include "platform/ecdsa_p256.hpp"

namespace kelvarin::platform {

namespace {

// Not in every SDK's headers: what BCryptVerifySignature answers for a signature that does not
// match.
constexpr NTSTATUS kStatusInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

Error EcdsaError(std::string_view operation, NTSTATUS status) {
  return BcryptError("ecdsa", operation, status);
}

// BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y.
std::vector<UCHAR> PublicBlobOf(const P256PublicKey& key) {
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::vector<UCHAR> blob(sizeof header + key.xy.size());
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.xy.data(), key.xy.size());
  return blob;
}

// The provider and the key imported from it; the key is declared last, so it goes first.
struct ImportedKey {
  UniqueBcryptAlgorithm algorithm;
  UniqueBcryptKey key;
};

Result<ImportedKey> ImportPublicKey(const P256PublicKey& key) {
  ImportedKey imported;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  const NTSTATUS opened =
      ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  if (opened < 0) return EcdsaError("BCryptOpenAlgorithmProvider", opened);
  imported.algorithm.reset(algorithm);
  std::vector<UCHAR> blob = PublicBlobOf(key);
  BCRYPT_KEY_HANDLE handle = nullptr;
  const NTSTATUS status = ::BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle,
                                                blob.data(), static_cast<ULONG>(blob.size()), 0);
  if (status < 0) return Error("ecdsa: the public key is no point of the P-256 curve");
  imported.key.reset(handle);
  return imported;
}

}  // namespace

Status CheckP256PublicKey(const P256PublicKey& key) {
  Result<ImportedKey> imported = ImportPublicKey(key);
  if (!imported.ok()) return imported.error();
  return {};
}

Result<bool> VerifyP256Sha256(const P256PublicKey& key, const Sha256Digest& digest,
                              const P256Signature& signature) {
  Result<ImportedKey> public_key = ImportPublicKey(key);
  if (!public_key.ok()) return public_key.error();
  // BCryptVerifySignature does not write to its inputs; the API only lacks the const.
  const NTSTATUS status = ::BCryptVerifySignature(
      public_key->key.get(), nullptr, const_cast<PUCHAR>(digest.data()),
      static_cast<ULONG>(digest.size()), const_cast<PUCHAR>(signature.rs.data()),
      static_cast<ULONG>(signature.rs.size()), 0);
  if (status == kStatusInvalidSignature) return false;
  if (status < 0) return EcdsaError("BCryptVerifySignature", status);
  return true;
}

}  // namespace kelvarin::platform

/*
 * Verifies P-256 signatures with libcrypto by converting the raw inputs to the forms it takes.
 * ImportPublicKey builds an EVP_PKEY from the coordinates, and DerOf encodes r and s.
 * VerifyP256Sha256 imports the key first, so a bad key is reported before the signature is looked
 * at. Each OpenSSL object gets a unique_ptr owner, which frees it on early returns too.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/ecdsa_p256.hpp"

namespace kelvarin::platform {

namespace {

// The free function is part of the type, so an owner stores no function pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* value) const { Free(value); }
};
using UniquePkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using UniquePkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using UniqueSignature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// OPENSSL_free is a macro and cannot be a template argument itself.
void FreeOpenSslBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
using UniqueOpenSslBytes = std::unique_ptr<unsigned char, Deleter<unsigned char, FreeOpenSslBytes>>;

Result<UniquePkey> ImportPublicKey(const P256PublicKey& key) {
  // One form byte plus 64 coordinate bytes make 65; X starts at index 1 and Y at 33.
  std::array<unsigned char, 65> point{0x04};  // uncompressed form
  std::copy(key.xy.begin(), key.xy.end(), point.begin() + 1);
  char group[] = "prime256v1";
  // The parameters point into `group` and `point`, so both must outlive EVP_PKEY_fromdata. Length
  // 0 makes OpenSSL measure the name itself.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  const UniquePkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* imported = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &imported, EVP_PKEY_PUBLIC_KEY,
                        const_cast<OSSL_PARAM*>(params)) != 1) {
    return Error("ecdsa: the public key is no point of the P-256 curve");
  }
  return UniquePkey(imported);
}

// libcrypto takes the DER form; r and s are copied into it unchanged.
Result<std::string> DerOf(const P256Signature& signature) {
  UniqueSignature parsed(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.rs.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.rs.data() + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds, so they are freed here otherwise.
  // BN_free accepts null.
  if (!parsed || r == nullptr || s == nullptr || ECDSA_SIG_set0(parsed.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return Error("ecdsa: cannot hold the signature");
  }
  unsigned char* der = nullptr;
  const int size = i2d_ECDSA_SIG(parsed.get(), &der);
  // i2d_ECDSA_SIG allocates the buffer because `der` starts as null. Owning it before the size
  // check frees it on both paths, after the copy is made.
  const UniqueOpenSslBytes owned(der);
  if (size <= 0) return Error("ecdsa: cannot encode the signature");
  return std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
}

}  // namespace

// The import is itself the check, since it fails for a point off the curve; the key is then
// dropped.
Status CheckP256PublicKey(const P256PublicKey& key) {
  Result<UniquePkey> imported = ImportPublicKey(key);
  if (!imported.ok()) return imported.error();
  return {};
}

Result<bool> VerifyP256Sha256(const P256PublicKey& key, const Sha256Digest& digest,
                              const P256Signature& signature) {
  Result<UniquePkey> public_key = ImportPublicKey(key);
  if (!public_key.ok()) return public_key.error();
  Result<std::string> der = DerOf(signature);
  if (!der.ok()) return der.error();
  const UniquePkeyContext context(EVP_PKEY_CTX_new(public_key->get(), nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) != 1)
    return Error("ecdsa: cannot start the verification");
  const int verified =
      EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(der->data()),
                      der->size(), digest.data(), digest.size());
  // Only 1 means a match; 0 and negative results both become false.
  return verified == 1;
}

}  // namespace kelvarin::platform

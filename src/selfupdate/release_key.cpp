/*
 * Reads an ECDSA P-256 public key from PEM and checks signatures with it. FromPem compares the DER
 * with a fixed prefix instead of parsing it, copies X and Y, and has the platform check the point.
 * Verify decodes the signature, hashes the message and passes both to the platform.
 */
#include "selfupdate/release_key.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "http/pem.hpp"
#include "platform/sha256.hpp"
#include "selfupdate/signature_der.hpp"

namespace kelvarin::selfupdate {

namespace {

using namespace std::string_view_literals;

// SubjectPublicKeyInfo of an id-ecPublicKey on prime256v1, up to the uncompressed point's
// 0x04: everything before X and Y.
constexpr std::string_view kP256InfoPrefix =
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"
    "\x03\x42\x00\x04"sv;

Error KeyError(std::string_view why) { return Error("release key: " + std::string(why)); }

Result<std::string> PublicKeyBlock(std::string_view pem) {
  std::vector<http::PemBlock> keys;
  for (http::PemBlock& block : http::DecodePemBlocks(pem)) {
    // Blocks of other types are skipped, but a second public key makes the count below fail, as
    // nothing says which one should hold.
    if (block.type == "PUBLIC KEY") keys.push_back(std::move(block));
  }
  if (keys.size() != 1) return KeyError("expected exactly one PEM \"PUBLIC KEY\" block");
  return std::move(keys[0].der);
}

Error Invalid(std::string_view why) {
  return Error(std::string(kErrReleaseSignatureInvalid.text) + ": " + std::string(why),
               kErrReleaseSignatureInvalid);
}

}  // namespace

Result<ReleaseKey> ReleaseKey::FromPem(std::string_view pem) {
  Result<std::string> der = PublicKeyBlock(pem);
  if (!der.ok()) return der.error();
  platform::P256PublicKey key;
  // The prefix has 27 bytes and X and Y have 32 each, so only a DER of 91 bytes passes and the
  // copy below fills xy exactly.
  if (der->size() != kP256InfoPrefix.size() + key.xy.size() || !der->starts_with(kP256InfoPrefix))
    return KeyError("not an ECDSA P-256 public key in uncompressed form");
  std::copy(der->begin() + static_cast<std::ptrdiff_t>(kP256InfoPrefix.size()), der->end(),
            key.xy.begin());
  if (Status on_curve = platform::CheckP256PublicKey(key); !on_curve.ok())
    return Wrap("release key", on_curve.error());
  return ReleaseKey(key);
}

Status ReleaseKey::Verify(std::string_view message, std::string_view der_signature) const {
  Result<platform::P256Signature> signature = P256SignatureFromDer(der_signature);
  if (!signature.ok()) return Invalid(signature.error().Message());
  Result<platform::Sha256> hasher = platform::Sha256::New();
  // Hashing and platform failures keep their own error kind, so they are not mistaken for a bad
  // signature.
  if (!hasher.ok()) return hasher.error();
  if (Status fed = hasher->Update(std::span<const char>(message.data(), message.size())); !fed.ok())
    return fed;
  Result<platform::Sha256Digest> digest = hasher->Finish();
  if (!digest.ok()) return digest.error();
  // An error means that the check could not be made; a signature that does not match comes back as
  // false.
  Result<bool> verified = platform::VerifyP256Sha256(key_, *digest, *signature);
  if (!verified.ok()) return verified.error();
  if (!*verified) return Invalid("not signed by the release key");
  return {};
}

}  // namespace kelvarin::selfupdate

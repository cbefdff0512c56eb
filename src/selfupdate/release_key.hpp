// The publisher's key of the agent's releases: an ECDSA P-256 public key (PEM "PUBLIC KEY"),
// whose signature over the exact bytes of a release's checksum file makes the release one the
// agent may install. Immutable once made; thread-safe.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "platform/ecdsa_p256.hpp"

namespace kelvarin::selfupdate {

inline constexpr ErrorKind kErrReleaseSignatureMissing{"release signature missing"};
inline constexpr ErrorKind kErrReleaseSignatureInvalid{"release signature invalid"};

class ReleaseKey {
 public:
  // The one "PUBLIC KEY" block of `pem`, which must hold a P-256 key in uncompressed form.
  static Result<ReleaseKey> FromPem(std::string_view pem);

  // Succeeds when `der_signature` signs `message` under this key. A signature that does not
  // match, or is no DER ECDSA signature, fails with kErrReleaseSignatureInvalid.
  Status Verify(std::string_view message, std::string_view der_signature) const;

 private:
  explicit ReleaseKey(platform::P256PublicKey key) : key_(key) {}
  platform::P256PublicKey key_;
};

}  // namespace kelvarin::selfupdate

// ECDSA signatures over the NIST P-256 curve with SHA-256, checked against a public key:
// BCrypt on Windows, OpenSSL's libcrypto elsewhere. Keys and signatures come in raw form (the
// callers parse their encodings), so both platforms judge exactly the same inputs. Verification
// follows the standard: a signature (r, s) and its twin (r, n - s) are both valid. Pure
// functions, thread-safe.
#pragma once

#include <array>
#include <cstdint>

#include "base/error.hpp"
#include "platform/sha256.hpp"

namespace kelvarin::platform {

// The affine coordinates X then Y of the public point, 32 big-endian bytes each.
struct P256PublicKey {
  std::array<std::uint8_t, 64> xy{};
};

// r then s, 32 big-endian bytes each.
struct P256Signature {
  std::array<std::uint8_t, 64> rs{};
};

// Fails when the key is no point of the curve (or the system's cryptography cannot be used).
Status CheckP256PublicKey(const P256PublicKey& key);

// Whether `signature` signs `digest` (the SHA-256 of the message) under `key`. Fails when the
// key is no point of the curve or the system's cryptography cannot be used; a signature that
// does not match is false, not an error.
Result<bool> VerifyP256Sha256(const P256PublicKey& key, const Sha256Digest& digest,
                              const P256Signature& signature);

}  // namespace kelvarin::platform

// Signatures of release checksum files for the tests, made with the key pairs the test build
// generated (cmake/ReleaseSettings.cmake): the signing key, whose public half the build carries,
// and another key it does not know. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/ecdsa_p256.hpp"

namespace kelvarin::testing {

// The PEM files (SEC1 "EC PRIVATE KEY") in the tests' folder.
std::string ReleaseSigningKeyPath();
std::string OtherReleaseKeyPath();

// The DER ECDSA P-256 / SHA-256 signature of `message` with the private key at `key_path`:
// OpenSSL on POSIX, BCrypt on Windows.
Result<std::string> SignWithKeyFile(const std::string& key_path, std::string_view message);

// DER of a raw signature, and back, for tests that alter one half.
std::string DerOfSignature(const platform::P256Signature& signature);
// (r, n - s): the other valid signature of the same message.
platform::P256Signature WithMirroredS(const platform::P256Signature& signature);

}  // namespace kelvarin::testing

// ECDSA P-256 signatures in their DER form (SEQUENCE of the two INTEGERs r and s), as openssl
// writes them, read strictly: minimal lengths and integers, nothing after the sequence, and r
// and s each between 1 and the curve's order minus 1. Pure functions, thread-safe.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "platform/ecdsa_p256.hpp"

namespace kelvarin::selfupdate {

Result<platform::P256Signature> P256SignatureFromDer(std::string_view der);

}  // namespace kelvarin::selfupdate

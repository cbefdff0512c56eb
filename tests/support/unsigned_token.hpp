// Tokens for tests: the agent reads a token's claims and never checks its signature, so a
// token is any header, the base64url claims and any signature.
#pragma once

#include <string>
#include <string_view>

#include "base/base64url.hpp"

namespace kelvarin::testing {

inline std::string UnsignedToken(std::string_view claims_json) {
  return "eyJhbGciOiJub25lIn0." + base64url::EncodeUnpadded(claims_json) + ".c2ln";
}

}  // namespace kelvarin::testing

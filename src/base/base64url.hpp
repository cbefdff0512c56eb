// Base64url without padding (the JSON Web Token alphabet). Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvarin::base64url {

// Fails on padding, characters outside the URL-safe alphabet, an impossible length or non-zero
// trailing bits.
Result<std::string> DecodeUnpadded(std::string_view text);
std::string EncodeUnpadded(std::string_view bytes);

}  // namespace kelvarin::base64url

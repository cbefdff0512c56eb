// What the build says about the agent's own release source (cmake/ReleaseSettings.cmake): the
// base URL of the release API and the publisher's public key. Constant; thread-safe.
#pragma once

#include <string_view>

namespace kelvarin::selfupdate {

// "https://api.github.com" unless the build points elsewhere (test builds: the loopback fake).
std::string_view BuiltInReleaseApiUrl();
// The publisher's ECDSA P-256 public key as PEM text; empty when the build was configured
// without one, and then releases are installed without a signature.
std::string_view BuiltInReleaseKey();

}  // namespace kelvarin::selfupdate

// The release source of this build: the agent's repository on the source-hosting service at the
// build's API URL, checked with the build's release key, and reached with an optional access
// token (SELF_UPDATE_ACCESS_TOKEN: no built-in value, kept out of child processes and records).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "footprint/footprint.hpp"
#include "http/client.hpp"
#include "selfupdate/updater.hpp"

namespace kelvarin::selfupdate {

inline constexpr std::string_view kAccessTokenKey = "SELF_UPDATE_ACCESS_TOKEN";

// The access token from the process environment; empty when unset.
std::string AccessTokenFromEnvironment();

// Makes a client per check; its failures say which part could not be made.
ReleaseClientFactory BuildReleaseSource(std::shared_ptr<const http::Client> client,
                                        std::shared_ptr<footprint::Footprint> footprint,
                                        std::string access_token);

}  // namespace kelvarin::selfupdate

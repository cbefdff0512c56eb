// Deployment settings: where the hosted backend lives. Change them here for another deployment;
// nothing else in the code names a backend host.
#pragma once

#include <string_view>

namespace kelvarin::config::deployment {

// Production API in the EU region; the default base URL before a token names its issuer.
inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.eu.kelvarin.example/kelvarin";

}  // namespace kelvarin::config::deployment

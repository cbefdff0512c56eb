// Deployment settings: where the hosted backend and its log intake live. Change them here for
// another deployment; nothing else in the code names a backend host. The build may replace the
// trusted issuers as a whole (KELVARIN_TRUSTED_ISSUERS).
#pragma once

#include <array>
#include <string_view>

namespace kelvarin::config::deployment {

struct BackendRegion {
  std::string_view api_base_url;  // also a trusted token issuer
  std::string_view log_endpoint;
  std::string_view label;
};

inline constexpr std::array<BackendRegion, 4> kRegions = {{
    {"https://api.eu.kelvarin.example/kelvarin", "https://logs.eu.kelvarin.example", "prod-eu"},
    {"https://api.dev.kelvarin.example/kelvarin", "https://logs.eu.kelvarin.example", "dev-eu"},
    {"https://api.us.kelvarin.example/kelvarin", "https://logs.us.kelvarin.example", "prod-us"},
    {"https://api.au.kelvarin.example/kelvarin", "https://logs.au.kelvarin.example", "prod-au"},
}};

// Production API in the EU region; the default base URL before a token names its issuer.
inline constexpr std::string_view kDefaultApiBaseUrl = kRegions[0].api_base_url;

inline constexpr std::string_view kProductWebsite = "https://www.kelvarin.example";

// Where the osquery project publishes its release assets (the osquery pins name paths on it).
inline constexpr std::string_view kOSQueryReleaseHost = "https://github.com";

}  // namespace kelvarin::config::deployment

#include "app/log_ship.hpp"

#include "config/deployment.hpp"
#include "http/url.hpp"
#include "token/token.hpp"

namespace kelvarin::app {

namespace {

// The host as written in the URL, with its port when it has one. ParseUrl lower-cases hosts,
// but a target belongs only to the host spelled exactly as in the table.
std::string_view RawHostPart(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return authority;
}

}  // namespace

LogShipTarget DeriveLogShip(std::string_view issuer_url) {
  if (!http::ParseUrl(issuer_url).ok()) return {};
  const std::string_view host = RawHostPart(issuer_url);
  for (const auto& region : config::deployment::kRegions) {
    if (RawHostPart(region.api_base_url) == host) {
      return LogShipTarget{std::string(region.log_endpoint), std::string(region.label)};
    }
  }
  return {};
}

LogShipTarget ResolveLogShip(std::string_view device_token, const config::Config& config) {
  LogShipTarget target;
  if (Result<std::string> issuer = token::ExtractIssuerFromJWT(device_token); issuer.ok()) {
    target = DeriveLogShip(*issuer);
  }
  if (!config.LogShipURL.empty()) target.endpoint = config.LogShipURL;
  return target;
}

}  // namespace kelvarin::app

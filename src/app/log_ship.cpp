#include "app/log_ship.hpp"

#include "config/deployment.hpp"
#include "http/url.hpp"
#include "token/token.hpp"

namespace kelvarin::app {

namespace {

// The host as written in the URL, with its port when it has one.
std::string HostPart(const http::Url& url) {
  return url.port.empty() ? url.host : url.host + ":" + url.port;
}

}  // namespace

LogShipTarget deriveLogShip(std::string_view issuer_url) {
  Result<http::Url> issuer = http::ParseUrl(issuer_url);
  if (!issuer.ok()) return {};
  for (const auto& region : config::deployment::kRegions) {
    Result<http::Url> api = http::ParseUrl(region.api_base_url);
    if (api.ok() && HostPart(*api) == HostPart(*issuer)) {
      return LogShipTarget{std::string(region.log_endpoint), std::string(region.label)};
    }
  }
  return {};
}

LogShipTarget resolveLogShip(std::string_view device_token, const config::Config& config) {
  LogShipTarget target;
  if (Result<std::string> issuer = token::ExtractIssuerFromJWT(device_token); issuer.ok()) {
    target = deriveLogShip(*issuer);
  }
  if (!config.LogShipURL.empty()) target.endpoint = config.LogShipURL;
  return target;
}

}  // namespace kelvarin::app

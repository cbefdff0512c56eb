// Where the agent's own log records go: the log endpoint and environment label that belong to
// the backend that issued the device token.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"

namespace kelvarin::app {

struct LogShipTarget {
  std::string endpoint;  // empty: shipping has nowhere to go
  std::string label;
};

// By the exact host (with port) of the issuer URL among the deployment's regions.
LogShipTarget DeriveLogShip(std::string_view issuer_url);
// The configured LOG_SHIP_URL wins over the derived endpoint; the label always comes from the
// token's issuer.
LogShipTarget ResolveLogShip(std::string_view device_token, const config::Config& config);

}  // namespace kelvarin::app

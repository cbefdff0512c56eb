// Fetching the remote configuration and applying it to the shared record in place. The backend's
// base URL is where the device token goes next, so a remote KELVARIN_API_BASE_URL is applied only
// when RemoteBaseUrlAcceptable says so; otherwise it is refused with a warning.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/requester.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "logging/logger.hpp"

namespace kelvarin::backend {

// Why `candidate` (a remote KELVARIN_API_BASE_URL) may not replace `current`: it must be a string
// that parses as an absolute https:// URL, or http:// while the current one is http://.
Status RemoteBaseUrlAcceptable(const nlohmann::json& candidate, std::string_view current);

// `logger` may be null.
Status FetchRemoteConfig(const Context& ctx, config::SharedConfig& config,
                         const Requester& requester, const std::string& device_token,
                         const logging::Logger* logger);

}  // namespace kelvarin::backend

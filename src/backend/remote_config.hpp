// Fetching the remote configuration and applying it to the shared record in place.
#pragma once

#include <string>

#include "backend/requester.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "logging/logger.hpp"

namespace kelvarin::backend {

// `logger` may be null.
Status FetchRemoteConfig(const Context& ctx, config::SharedConfig& config,
                         const Requester& requester, const std::string& device_token,
                         const logging::Logger* logger);

}  // namespace kelvarin::backend

// Overrides from the backend: a flat JSON object of configuration keys whose values replace the
// local ones in place (under the shared record's lock, so readers see all or nothing), after
// which the preserved host values are put back.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "http/client.hpp"
#include "logging/logger.hpp"

namespace kelvarin::config {

// `logger` may be null.
Status FetchRemoteConfig(const Context& ctx, SharedConfig& config, const http::Client& client,
                         const std::string& device_token, const logging::Logger* logger);

Status applyRemoteOverrides(Config& config, const nlohmann::json& overrides);
std::int64_t countKnownKeys(const nlohmann::json& overrides);
const BoundField* fieldByEnvKey(std::string_view key);
Status setFieldValue(Config& config, const BoundField& field, const nlohmann::json& value);
void reassertPreserved(Config& config);

}  // namespace kelvarin::config

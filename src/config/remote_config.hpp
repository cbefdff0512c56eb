// Overrides from the backend (fetched by backend/remote_config.hpp): a flat JSON object of
// configuration keys whose values replace the local ones in place (under the shared record's lock,
// so readers see all or nothing), after which the preserved host values are put back.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "config/config.hpp"

namespace kelvarin::config {

// The backend's answer as an object of overrides; a JSON null is an empty one.
Result<nlohmann::json> ParseRemoteOverrides(std::string_view body);

Status ApplyRemoteOverrides(Config& config, const nlohmann::json& overrides);
std::int64_t CountKnownKeys(const nlohmann::json& overrides);
const BoundField* FieldByEnvKey(std::string_view key);
Status SetFieldValue(Config& config, const BoundField& field, const nlohmann::json& value);
void ReassertPreserved(Config& config);

}  // namespace kelvarin::config

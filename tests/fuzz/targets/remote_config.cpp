// The remote configuration: the backend's answer read as overrides and applied to the settings.
// A body that is not a JSON object (or null) fails with "failed to parse remote config"; any
// object applies without error, changes only the settings it names with a non-null value, gives
// the same settings when applied twice, and never beats the host's preserved LOG_LEVEL. The
// settings that result are ones the agent can store: written as its environment file and bound
// again at the next start, they bind without error to the same values.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "config/config.hpp"
#include "config/env_file.hpp"
#include "config/remote_config.hpp"
#include "expect.hpp"

namespace {

using kelvarin::config::BoundField;
using kelvarin::config::Config;
using kelvarin::fuzz::Broken;
using kelvarin::fuzz::Expect;

// The host's settings, from an environment that preserves its log level.
const Config& HostConfig() {
  static const Config host =
      kelvarin::config::NewFromEnvironment({{"LOG_LEVEL", "warn"}, {"BATCH_SIZE", "7"}}).config;
  return host;
}

Config Applied(const nlohmann::json& overrides) {
  Config config = HostConfig();
  Expect(kelvarin::config::ApplyRemoteOverrides(config, overrides).ok(),
         "any object of overrides applies");
  return config;
}

// A stored value binds back to itself unless the reader's leniency or an empty value (which
// means the default) changes it.
bool KeepsItsText(std::string_view value) {
  const auto is_quote = [](char c) { return c == '"' || c == '\''; };
  return !value.empty() && kelvarin::strings::TrimSpace(value) == value &&
         !is_quote(value.front()) && !is_quote(value.back());
}

void CheckStorable(const Config& config) {
  const std::vector<std::string> lines = config.ToEnvironmentString();
  const kelvarin::Result<std::string> file = kelvarin::config::FormatEnvLines(lines);
  if (!file.ok()) return;  // refused before anything is stored
  const kelvarin::config::EnvPairs stored = kelvarin::config::ParseEnvText(*file);
  const kelvarin::config::BindResult bound =
      kelvarin::config::NewFromEnvironment({stored.begin(), stored.end()});
  if (!bound.status.ok())
    Broken("stored settings bind at the next start", bound.status.error().Message());
  const std::vector<std::string> again = bound.config.ToEnvironmentString();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view value = std::string_view(lines[i]).substr(lines[i].find('=') + 1);
    if (KeepsItsText(value) && again[i] != lines[i])
      Broken("stored settings bind to the same values", lines[i] + " / " + again[i]);
  }
}

void CheckOnlyNamedSettingsChange(const nlohmann::json& overrides, const Config& config) {
  const std::vector<std::string> before = HostConfig().ToEnvironmentString();
  const std::vector<std::string> after = config.ToEnvironmentString();
  const auto fields = kelvarin::config::BoundFields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const BoundField& field = fields[i];
    const auto found = overrides.find(std::string(field.key));
    const bool named = found != overrides.end() && !found->is_null();
    if (!named && before[i] != after[i]) Broken("a setting not named stays", after[i]);
  }
  Expect(config.LogLevel == "warn", "the host's preserved log level wins", config.LogLevel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kelvarin::Result<nlohmann::json> overrides =
      kelvarin::config::ParseRemoteOverrides(kelvarin::fuzz::AsText(data, size));
  if (!overrides.ok()) {
    Expect(overrides.error().Message().starts_with("failed to parse remote config: "),
           "a failure names the remote config", overrides.error().Message());
    return 0;
  }
  Expect(overrides->is_object(), "overrides are an object");
  const Config config = Applied(*overrides);
  Config twice = config;
  Expect(kelvarin::config::ApplyRemoteOverrides(twice, *overrides).ok() &&
             twice.ToEnvironmentString() == config.ToEnvironmentString(),
         "applying the same overrides again changes nothing");
  CheckOnlyNamedSettingsChange(*overrides, config);
  CheckStorable(config);
  return 0;
}

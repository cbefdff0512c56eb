/*
 * Turns environment variables into a Config and back, driven by one table that ties each key to a
 * field name, a default text and a member pointer. NewFromEnvironment picks the variable's text or
 * the default, and Assign converts it by the member's type. Failures are collected and joined into
 * one status, so a single run reports them all. Once every field has bound, valid host values of
 * whitelisted keys are also copied into preserved. ToEnvironmentString walks the same table in the
 * other direction.
 */
#include "config/config.hpp"

#include <charconv>
#include <limits>
#include <optional>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "config/deployment.hpp"

namespace kelvarin::config {

namespace {

// The order of the rows fixes the order of error messages and of the lines from
// ToEnvironmentString. Defaults are texts that go through the same parsers as real values, so a
// malformed default would make every bind that falls back to it fail.
constexpr BoundField kBoundFields[] = {
    {"LOG_LEVEL", "LogLevel", "info", &Config::LogLevel},
    {"IS_PROD", "IsProd", "true", &Config::IsProd},
    {"KELVARIN_API_BASE_URL", "KelvarinAPIBaseUrl", deployment::kDefaultApiBaseUrl,
     &Config::KelvarinAPIBaseUrl},
    {"CONFIGS_URI", "ConfigsURI", "/kelvarin-collector/agent/configs", &Config::ConfigsURI},
    {"CONFIG_RELOAD_INTERVAL_MINUTE", "ConfigReloadIntervalMinute", "30",
     &Config::ConfigReloadIntervalMinute},
    {"CATALOGS_URI", "CatalogsURI", "/kelvarin-collector/agent/catalogs", &Config::CatalogsURI},
    {"CATALOG_CHECK_INTERVAL_MINUTE", "CatalogCheckIntervalMinute", "30",
     &Config::CatalogCheckIntervalMinute},
    {"BATCH_FILE_GLOB", "BatchFileGlob", "*.json", &Config::BatchFileGlob},
    {"BATCH_SIZE", "IngestBatchSize", "20", &Config::IngestBatchSize},
    {"INGEST_INTERVAL_MINUTE", "IngestIntervalMinute", "5", &Config::IngestIntervalMinute},
    {"MAX_FILE_SIZE_KB", "IngestMaxFileSizeKB", "100", &Config::IngestMaxFileSizeKB},
    {"INGEST_URI", "IngestURI", "/kelvarin-collector/agent/ingest", &Config::IngestURI},
    {"COMMANDS_URI", "CommandsURI", "/kelvarin-collector/agent/commands/pending",
     &Config::CommandsURI},
    {"COMMAND_RESULT_URI", "CommandResultURI", "/kelvarin-collector/agent/commands",
     &Config::CommandResultURI},
    {"COMMAND_POLL_INTERVAL_SECONDS", "CommandPollIntervalSeconds", "60",
     &Config::CommandPollIntervalSeconds},
    {"KEEP_INGESTED_FILES", "KeepIngestedFiles", "false", &Config::KeepIngestedFiles},
    {"FAILED_FILE_CLEANUP_HOURS", "FailedFileCleanupHours", "6", &Config::FailedFileCleanupHours},
    {"LOG_SHIP_ENABLED", "LogShipEnabled", "true", &Config::LogShipEnabled},
    {"LOG_SHIP_URL", "LogShipURL", "", &Config::LogShipURL},
    {"SELF_UPDATE_ENABLED", "SelfUpdateEnabled", "true", &Config::SelfUpdateEnabled},
    {"SELF_UPDATE_CHECK_INTERVAL_HOURS", "SelfUpdateCheckIntervalHours", "24",
     &Config::SelfUpdateCheckIntervalHours},
    {"SELF_UPDATE_GITHUB_OWNER", "SelfUpdateGitHubOwner", "kelvarin",
     &Config::SelfUpdateGitHubOwner},
    {"SELF_UPDATE_GITHUB_REPO", "SelfUpdateGitHubRepo", "collector", &Config::SelfUpdateGitHubRepo},
    {"SELF_UPDATE_ALLOW_PRERELEASE", "SelfUpdateAllowPrerelease", "false",
     &Config::SelfUpdateAllowPrerelease},
    {"CA_CERT_PATH", "CACertPath", "", &Config::CACertPath},
    {"QUERY_MEMORY_LIMIT_MB", "QueryMemoryLimitMB", "500", &Config::QueryMemoryLimitMB},
    {"QUERY_CPU_LIMIT_SECONDS", "QueryCpuLimitSeconds", "120", &Config::QueryCpuLimitSeconds},
    {"QUERY_TIMEOUT_SECONDS", "QueryTimeoutSeconds", "300", &Config::QueryTimeoutSeconds},
};

std::string SyntaxError(std::string_view text) {
  return "parsing " + strings::Quote(text) + ": invalid syntax";
}

// Returns the reason when `text` is not a base-10 integer in the signed 32-bit range.
std::optional<std::string> ParseInt32(std::string_view text, std::int64_t& out) {
  // std::from_chars takes a minus sign but no plus, so one leading plus is removed first: "+15"
  // gives 15. Without the check for a following minus, "+-1" would be read as -1.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return SyntaxError(text);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Leftover characters are a syntax error: "12abc" parses as 12 but stops at the "a". Empty text,
  // a lone "+" and "abc" yield invalid_argument and are caught by the next check.
  if (end != digits.data() + digits.size() && error == std::errc()) return SyntaxError(text);
  if (error == std::errc::invalid_argument) return SyntaxError(text);
  // Parsing into 64 bits lets a value such as 3000000000 be read whole and then refused by the
  // 32-bit bounds; longer numbers fail in from_chars itself.
  if (error == std::errc::result_out_of_range || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return "parsing " + strings::Quote(text) + ": value out of range";
  }
  // Written only on success, so a failed parse leaves the field as it was.
  out = value;
  return std::nullopt;
}

// Accepts exactly the listed spellings; "yes", "on" or "tRUE" are syntax errors, and `out` then
// stays unchanged.
std::optional<std::string> ParseBool(std::string_view text, bool& out) {
  for (const std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) {
      out = true;
      return std::nullopt;
    }
  }
  for (const std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) {
      out = false;
      return std::nullopt;
    }
  }
  return SyntaxError(text);
}

// Stores `text` into the field; returns the failure message of a value that does not convert.
std::optional<std::string> Assign(Config& config, const BoundField& field, std::string_view text) {
  // Messages name the record's field, not the environment key: a bad BATCH_SIZE is reported as
  // "IngestBatchSize".
  const auto describe = [&](std::string_view type, const std::string& reason) {
    return "parse error on field " + strings::Quote(field.name) + " of type " +
           strings::Quote(type) + ": " + reason;
  };
  // get_if returns a pointer to the stored member pointer, hence the double dereference: one star
  // for the variant's content, one to reach the field in `config`.
  if (const auto* member = std::get_if<std::string Config::*>(&field.member)) {
    config.** member = std::string(text);
  } else if (const auto* member = std::get_if<std::int64_t Config::*>(&field.member)) {
    if (auto reason = ParseInt32(text, config.**member)) return describe("int", *reason);
  } else if (const auto* member = std::get_if<bool Config::*>(&field.member)) {
    if (auto reason = ParseBool(text, config.**member)) return describe("bool", *reason);
  }
  return std::nullopt;
}

// Produces text that Assign accepts again, in one normal form: a field bound from "+15" comes out
// as "15", and one bound from "1" as "true".
std::string ValueText(const Config& config, const BoundField& field) {
  if (const auto* member = std::get_if<std::string Config::*>(&field.member)) {
    return config.**member;
  }
  if (const auto* member = std::get_if<std::int64_t Config::*>(&field.member)) {
    return std::to_string(config.**member);
  }
  return config.*std::get<bool Config::*>(field.member) ? "true" : "false";
}

void CapturePreservedFromOSEnv(Config& config, const platform::EnvironmentMap& environment) {
  for (const auto& [key, validator] : PreservedKeyValidators()) {
    const auto found = environment.find(std::string(key));
    if (found == environment.end() || found->second.empty()) continue;
    // The value is kept in its original spelling, so "WARN" stays "WARN". A level such as "trace"
    // fails the validator and is not preserved, though it has already been stored in LogLevel.
    if (validator(found->second)) config.preserved[std::string(key)] = found->second;
  }
}

}  // namespace

std::span<const BoundField> BoundFields() { return kBoundFields; }

bool ValidLogLevel(std::string_view level) {
  const std::string lower = strings::ToLowerAscii(level);
  return lower == "debug" || lower == "info" || lower == "warn" || lower == "error" ||
         lower == "critical";
}

// Built on the first call, with initialization that the language makes thread-safe, and alive
// until the program ends, so callers may hold the reference.
const std::map<std::string_view, Validator>& PreservedKeyValidators() {
  static const std::map<std::string_view, Validator> validators = {{"LOG_LEVEL", &ValidLogLevel}};
  return validators;
}

BindResult New() { return NewFromEnvironment(platform::EnvironmentSnapshot()); }

BindResult NewFromEnvironment(const platform::EnvironmentMap& environment) {
  BindResult result;
  Config& config = result.config;
  config.AppName = std::string(kAppName);
  // These two paths have no row in the table, so the environment cannot change them and
  // ToEnvironmentString leaves them out.
  config.RegistrationURI = "/kelvarin-collector/agent/register";
  config.EnrollURI = "/kelvarin-collector/agent/enroll";

  std::vector<std::string> failures;
  for (const BoundField& field : kBoundFields) {
    const auto found = environment.find(std::string(field.key));
    // An empty variable counts as unset: INGEST_INTERVAL_MINUTE="" gives the default 5. A text
    // setting with a default therefore cannot be blanked this way.
    const bool from_environment = found != environment.end() && !found->second.empty();
    const std::string_view text =
        from_environment ? std::string_view(found->second) : field.default_text;
    // The loop goes on after a failure. The failing field keeps its initial value from Config, not
    // the table's default: IS_PROD=yes leaves IsProd false although the default text is "true".
    if (auto failure = Assign(config, field, text)) failures.push_back(std::move(*failure));
  }
  if (!failures.empty()) {
    std::string message = "env:";
    // Each message gets a space before it and all but the last a semicolon after it, giving "env:
    // first; second".
    for (std::size_t i = 0; i < failures.size(); ++i) {
      message += ' ';
      message += failures[i];
      if (i + 1 < failures.size()) message += ';';
    }
    result.status = Error(std::move(message));
    return result;
  }
  CapturePreservedFromOSEnv(config, environment);
  return result;
}

std::string Config::GetOutputDir() const {
  if (!OutputDir.empty()) return OutputDir;
  return JoinPath(platform::TempDir(), kAppName);
}

SelfUpdateConfig Config::GetSelfUpdateConfig() const {
  // Filled by position, so the order must follow the declaration of SelfUpdateConfig; owner and
  // repo are both strings, and swapping them would still compile.
  return SelfUpdateConfig{SelfUpdateEnabled, SelfUpdateCheckIntervalHours, SelfUpdateGitHubOwner,
                          SelfUpdateGitHubRepo, SelfUpdateAllowPrerelease};
}

std::vector<std::string> Config::ToEnvironmentString() const {
  std::vector<std::string> lines;
  lines.reserve(std::size(kBoundFields));
  for (const BoundField& field : kBoundFields) {
    lines.push_back(std::string(field.key) + "=" + ValueText(*this, field));
  }
  return lines;
}

}  // namespace kelvarin::config

#include "config/remote_config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "base/json_writer.hpp"
#include "base/strings.hpp"

namespace kelvarin::config {

namespace {

// The shortest text that reads back as `number`, in exponent form below 1e-4 and from 1e6 on
// (1e+06, 1.5e-05), plain otherwise (5, 1.5, 100000).
std::string NumberText(double number) {
  char buffer[64];
  int digits = 1;
  for (; digits < 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, number);
    if (std::strtod(buffer, nullptr) == number) break;
  }
  std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, number);
  const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
  if (exponent < -4 || exponent >= 6) return buffer;
  std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, digits - 1 - exponent), number);
  return buffer;
}

std::string PlainText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return NumberText(value.get<double>());
  return json::Dump(value);
}

void SetBool(bool& field, const nlohmann::json& value) {
  if (value.is_boolean()) {
    field = value.get<bool>();
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    field = strings::ToLowerAscii(text) == "true" || text == "1";
  }
}

// A decimal integer with at most one leading sign and nothing else around it.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  // from_chars reads an optional '-' but no '+'.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t parsed = 0;
  const char* const last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, parsed);
  if (error != std::errc() || end != last) return std::nullopt;
  return parsed;
}

// Integer settings are stored in the environment file, which binds them in the signed 32-bit
// range at the next start: a value beyond it is refused like a text that is no integer, so that
// what the backend sets never keeps the agent from starting.
bool Storable(double number) {
  return number >= std::numeric_limits<std::int32_t>::min() &&
         number <= std::numeric_limits<std::int32_t>::max();
}

void SetInt(std::int64_t& field, const nlohmann::json& value) {
  if (value.is_number()) {
    const double number = std::trunc(value.get<double>());
    if (Storable(number)) field = static_cast<std::int64_t>(number);
  } else if (value.is_string()) {
    const auto parsed = ParseDecimal(value.get_ref<const std::string&>());
    if (parsed && Storable(static_cast<double>(*parsed))) field = *parsed;
  }
}

}  // namespace

const BoundField* FieldByEnvKey(std::string_view key) {
  for (const BoundField& field : BoundFields()) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

Status SetFieldValue(Config& config, const BoundField& field, const nlohmann::json& value) {
  if (const auto* member = std::get_if<bool Config::*>(&field.member)) {
    SetBool(config.**member, value);
  } else if (const auto* member = std::get_if<std::int64_t Config::*>(&field.member)) {
    SetInt(config.**member, value);
  } else if (const auto* member = std::get_if<std::string Config::*>(&field.member)) {
    config.** member = PlainText(value);
  } else {
    return Error("field cannot be set");
  }
  return {};
}

std::int64_t CountKnownKeys(const nlohmann::json& overrides) {
  std::int64_t count = 0;
  for (const auto& [key, value] : overrides.items()) {
    if (!value.is_null() && FieldByEnvKey(key) != nullptr) ++count;
  }
  return count;
}

void ReassertPreserved(Config& config) {
  const auto preserved = config.preserved;
  for (const auto& [key, value] : preserved) {
    if (const BoundField* field = FieldByEnvKey(key)) (void)SetFieldValue(config, *field, value);
  }
}

Status ApplyRemoteOverrides(Config& config, const nlohmann::json& overrides) {
  for (const BoundField& field : BoundFields()) {
    const auto found = overrides.find(std::string(field.key));
    if (found == overrides.end() || found->is_null()) continue;
    if (Status set = SetFieldValue(config, field, *found); !set.ok()) {
      return Wrap("failed to set field " + std::string(field.name), set.error());
    }
  }
  ReassertPreserved(config);
  return {};
}

Result<nlohmann::json> ParseRemoteOverrides(std::string_view body) {
  // The parser would end the body at a NUL byte and ignore the rest; JSON text holds none.
  if (const std::size_t nul = body.find('\0'); nul != std::string_view::npos) {
    return Wrap("failed to parse remote config",
                Error("NUL byte at offset " + std::to_string(nul)));
  }
  nlohmann::json overrides;
  try {
    overrides = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return Wrap("failed to parse remote config", Error(e.what()));
  }
  // A null body decodes to an empty dictionary: no overrides, as with {}.
  if (overrides.is_null()) overrides = nlohmann::json::object();
  if (!overrides.is_object()) {
    return Wrap("failed to parse remote config",
                Error("expected a JSON object, found " + std::string(overrides.type_name())));
  }
  return overrides;
}

}  // namespace kelvarin::config

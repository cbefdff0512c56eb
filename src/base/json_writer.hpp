// Compact JSON text with the wire rules: HTML-safe escapes (\u003c \u003e \u0026) and invalid
// UTF-8 written as U+FFFD. JsonWriter writes objects in the order the caller gives (declared
// key order); parsed values (nlohmann::json) are written with their keys in byte order.
// A JsonWriter is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvarin::json {

void AppendString(std::string& out, std::string_view text);
void AppendValue(std::string& out, const nlohmann::json& value);
// Numbers as AppendValue writes them.
void AppendInteger(std::string& out, std::int64_t value);
void AppendUnsigned(std::string& out, std::uint64_t value);
void AppendFloat(std::string& out, double value);
std::string Dump(const nlohmann::json& value);

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(std::int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  JsonWriter& Value(const nlohmann::json& value);
  JsonWriter& StringArray(const std::vector<std::string>& values);

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();

  std::string out_;
  std::vector<bool> has_elements_;
  bool after_key_ = false;
};

}  // namespace kelvarin::json

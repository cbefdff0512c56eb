// Named values of a log record. A FieldList is an ordered, copyable list of fields, used for the
// context that a child logger adds to every record. Values are owned copies. A FieldList is used
// by one thread at a time; a finished list is immutable and may be shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvarin::logging {

// The key of the field that carries an error's text. It leads the fields of a console line.
inline constexpr std::string_view kErrorKey = "error";

using FieldValue = std::variant<std::string, std::int64_t, bool, std::vector<std::string>>;

struct Field {
  std::string key;
  FieldValue value;
};

// Typed constructors; they keep a string literal from decaying to bool.
Field StrField(std::string_view key, std::string_view value);
Field IntField(std::string_view key, std::int64_t value);
Field BoolField(std::string_view key, bool value);
Field StrsField(std::string_view key, std::vector<std::string> values);

class FieldList {
 public:
  FieldList& Str(std::string_view key, std::string_view value);
  FieldList& Int(std::string_view key, std::int64_t value);
  FieldList& Bool(std::string_view key, bool value);
  FieldList& Strs(std::string_view key, std::vector<std::string> values);

  const std::vector<Field>& Fields() const& { return fields_; }
  std::vector<Field> Fields() && { return std::move(fields_); }

 private:
  std::vector<Field> fields_;
};

}  // namespace kelvarin::logging

/*
 * Builds the typed fields of a record and gathers them, in call order, in a FieldList whose
 * methods return the list for chaining. The builders name the variant's alternative outright
 * instead of leaving the choice to the argument's type, and they copy the key, so a field does not
 * depend on the caller's memory.
 */
#include "logging/field.hpp"

#include <utility>

namespace kelvarin::logging {

Field StrField(std::string_view key, std::string_view value) {
  return Field{std::string(key), FieldValue(std::in_place_type<std::string>, value)};
}

Field IntField(std::string_view key, std::int64_t value) {
  return Field{std::string(key), FieldValue(std::in_place_type<std::int64_t>, value)};
}

Field BoolField(std::string_view key, bool value) {
  return Field{std::string(key), FieldValue(std::in_place_type<bool>, value)};
}

// The list is moved into the field, so passing a temporary copies none of its strings.
Field StrsField(std::string_view key, std::vector<std::string> values) {
  return Field{std::string(key),
               FieldValue(std::in_place_type<std::vector<std::string>>, std::move(values))};
}

// An existing key is not looked up: adding "zone" twice keeps both fields.
FieldList& FieldList::Str(std::string_view key, std::string_view value) {
  fields_.push_back(StrField(key, value));
  return *this;
}

FieldList& FieldList::Int(std::string_view key, std::int64_t value) {
  fields_.push_back(IntField(key, value));
  return *this;
}

FieldList& FieldList::Bool(std::string_view key, bool value) {
  fields_.push_back(BoolField(key, value));
  return *this;
}

FieldList& FieldList::Strs(std::string_view key, std::vector<std::string> values) {
  fields_.push_back(StrsField(key, std::move(values)));
  return *this;
}

}  // namespace kelvarin::logging

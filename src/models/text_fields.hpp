// Records made only of text fields are described once, as a table of keys and members in key
// order, and read or written from that table. The table's span is not deduced, so a plain array
// of fields can be passed. Pure functions, thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json_writer.hpp"
#include "models/read_helpers.hpp"

namespace kelvarin::models {

template <class Record>
struct TextField {
  std::string_view key;
  std::string Record::*member;
};

template <class Record>
ObjectReader& ReadTextFields(ObjectReader& reader,
                             std::span<const TextField<std::type_identity_t<Record>>> fields,
                             Record& out) {
  for (const auto& field : fields) reader.Text(field.key, out.*field.member);
  return reader;
}

// Writes the fields as members of the object the writer is in, every one of them, in order.
template <class Record>
void WriteTextFields(json::JsonWriter& writer,
                     std::span<const TextField<std::type_identity_t<Record>>> fields,
                     const Record& record) {
  for (const auto& field : fields) writer.Key(field.key).String(record.*field.member);
}

}  // namespace kelvarin::models

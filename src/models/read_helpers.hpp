// Strict, typed reading of parsed JSON into records. The rules are those of every received
// record: unknown keys are ignored, a missing or null key leaves its field untouched, and a value
// of the wrong JSON type fails the whole read with a kErrDecode error naming the key's path
// (such as "data[0].schedule_interval_minutes"). No function here throws. Pure functions; an
// ObjectReader belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace kelvarin::models {

inline constexpr ErrorKind kErrDecode{"cannot decode JSON"};

// One JSON document, nothing after it. Invalid UTF-8 reads as U+FFFD, as the writer does.
Result<nlohmann::json> ParseJson(std::string_view text);

// Paths name a value inside a document for error messages; the document itself has path "".
std::string FieldPath(std::string_view parent, std::string_view key);
std::string ItemPath(std::string_view parent, std::size_t index);
Error TypeError(std::string_view path, std::string_view expected, const nlohmann::json& found);

// Read one value into `out`. A JSON null leaves `out` untouched.
Status ReadText(const nlohmann::json& value, std::string_view path, std::string& out);
Status ReadInt(const nlohmann::json& value, std::string_view path, std::int64_t& out);
Status ReadBool(const nlohmann::json& value, std::string_view path, bool& out);

// Reads a JSON array item by item with read_item(item, path, T&) -> Status. A JSON null leaves
// `out` untouched; on failure `out` is left untouched too.
template <class T, class ReadItem>
Status ReadList(const nlohmann::json& value, std::string_view path, std::vector<T>& out,
                ReadItem read_item) {
  if (value.is_null()) return OkStatus();
  if (!value.is_array()) return TypeError(path, "array", value);
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    Status status = read_item(element, ItemPath(path, items.size()), item);
    if (!status) return status;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return OkStatus();
}

// Reads the fields of one object in a chain; the first error sticks and later reads are skipped:
//   return ObjectReader(value, path).Text("status", out.Status).Int("n", out.N).Done();
// A JSON null reads as an object without keys. `value` must outlive the reader.
class ObjectReader {
 public:
  ObjectReader(const nlohmann::json& value, std::string path);

  ObjectReader& Text(std::string_view key, std::string& out);
  ObjectReader& Int(std::string_view key, std::int64_t& out);
  ObjectReader& Bool(std::string_view key, bool& out);
  ObjectReader& OptionalBool(std::string_view key, std::optional<bool>& out);
  ObjectReader& TextList(std::string_view key, std::vector<std::string>& out);
  // An object with values of any type, kept as parsed.
  ObjectReader& Dictionary(std::string_view key, nlohmann::json& out);

  template <class T, class ReadItem>
  ObjectReader& List(std::string_view key, std::vector<T>& out, ReadItem read_item) {
    if (const nlohmann::json* value = Find(key)) {
      Keep(ReadList(*value, FieldPath(path_, key), out, read_item));
    }
    return *this;
  }

  // Stays nullopt when the key is missing or null, so "no list" and "empty list" differ.
  template <class T, class ReadItem>
  ObjectReader& List(std::string_view key, std::optional<std::vector<T>>& out, ReadItem read_item) {
    if (const nlohmann::json* value = Find(key)) {
      std::vector<T> items;
      if (Keep(ReadList(*value, FieldPath(path_, key), items, read_item))) out = std::move(items);
    }
    return *this;
  }

  // The first error met, if any.
  Status Done() const;

 private:
  // The value under key; nullptr when it is missing or null, or once an error was met.
  const nlohmann::json* Find(std::string_view key) const;
  bool Keep(Status status);

  const nlohmann::json* object_ = nullptr;
  std::string path_;
  std::optional<Error> error_;
};

// Parses a whole document and reads it with read(document, "", T&) -> Status.
template <class T, class Read>
Result<T> Decode(std::string_view text, Read read) {
  Result<nlohmann::json> document = ParseJson(text);
  if (!document) return document.error();
  T out{};
  if (Status status = read(*document, std::string_view(), out); !status) return status.error();
  return out;
}

}  // namespace kelvarin::models

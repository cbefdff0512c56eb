/*
 * Turns received text into a JSON tree and copies values out of it into typed fields, reporting
 * failures as errors of kind kErrDecode. ParseJson builds the tree. ObjectReader then looks up one
 * key per call and hands the value, with its path, to ReadText, ReadInt or ReadBool. The calls of
 * a chain share error_: once it is set, Find gives nullptr, later calls do nothing, and Done
 * returns that first error. Fields read before the error keep their new values, so the record is
 * half filled after a failure.
 */
#include "models/read_helpers.hpp"

#include <limits>

#include "base/utf.hpp"

namespace kelvarin::models {

namespace {

Error DecodeError(std::string message) { return Error(std::move(message), kErrDecode); }

// The library's messages start with a "[json.exception...] " tag that only adds noise.
std::string WithoutExceptionTag(std::string_view message) {
  if (message.starts_with('[')) {
    // Cuts after the first "] ", so "[json.exception.x] parse error" becomes "parse error". A
    // message without that mark is kept whole.
    const std::size_t end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return std::string(message);
}

std::string Describe(std::string_view path) {
  if (path.empty()) return "document";
  // Appended: GCC 12 at -O3 warns falsely about "literal" + std::string&&.
  std::string described(1, '"');
  described += path;
  described += '"';
  return described;
}

}  // namespace

Result<nlohmann::json> ParseJson(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and would ignore what follows it; JSON
  // text holds none (a string escapes it), so one anywhere makes the text invalid.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return DecodeError("invalid JSON: NUL byte at offset " + std::to_string(nul));
  }
  // The parser reports malformed text by throwing; the catch turns that into a returned error.
  try {
    // The parser refuses invalid UTF-8 outright; a replacement character loses less.
    if (!utf::IsValid(text)) return nlohmann::json::parse(utf::Sanitize(text));
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return DecodeError("invalid JSON: " + WithoutExceptionTag(e.what()));
  }
}

// No dot at the top level: "" and "status" give "status", "data[0]" and "args" give
// "data[0].args".
std::string FieldPath(std::string_view parent, std::string_view key) {
  std::string path(parent);
  if (!path.empty()) path += '.';
  path += key;
  return path;
}

std::string ItemPath(std::string_view parent, std::size_t index) {
  return std::string(parent) + "[" + std::to_string(index) + "]";
}

Error TypeError(std::string_view path, std::string_view expected, const nlohmann::json& found) {
  // type_name() says "number" for integers and fractions alike, which would make "expected
  // integer, found number" puzzling.
  const std::string found_name =
      found.is_number_float() ? "a fractional number" : found.type_name();
  return DecodeError("cannot decode " + Describe(path) + ": expected " + std::string(expected) +
                     ", found " + found_name);
}

Status ReadText(const nlohmann::json& value, std::string_view path, std::string& out) {
  // Find already drops null, but list items come here straight from ReadList: a null item succeeds
  // and stays an empty string.
  if (value.is_null()) return OkStatus();
  if (!value.is_string()) return TypeError(path, "string", value);
  out = value.get_ref<const std::string&>();
  return OkStatus();
}

Status ReadInt(const nlohmann::json& value, std::string_view path, std::int64_t& out) {
  if (value.is_null()) return OkStatus();
  // The library stores non-negative literals as unsigned, and is_number_integer() is true for
  // those too, so the range check has to come first. 9223372036854775808 fits 64 unsigned bits but
  // is one above the signed maximum.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return DecodeError("cannot decode " + Describe(path) + ": " + std::to_string(number) +
                         " overflows a 64-bit integer");
    }
    out = static_cast<std::int64_t>(number);
    return OkStatus();
  }
  if (!value.is_number_integer()) return TypeError(path, "integer", value);
  out = value.get<std::int64_t>();
  return OkStatus();
}

Status ReadBool(const nlohmann::json& value, std::string_view path, bool& out) {
  if (value.is_null()) return OkStatus();
  if (!value.is_boolean()) return TypeError(path, "boolean", value);
  out = value.get<bool>();
  return OkStatus();
}

// Null sets neither object_ nor error_: each Find gives nullptr and Done succeeds. Any other
// non-object sets error_ before the first read.
ObjectReader::ObjectReader(const nlohmann::json& value, std::string path) : path_(std::move(path)) {
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    error_ = TypeError(path_, "object", value);
  }
}

const nlohmann::json* ObjectReader::Find(std::string_view key) const {
  if (error_ || object_ == nullptr) return nullptr;
  const auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

// Called only after Find returned a value, thus while error_ is empty, so an earlier error cannot
// be overwritten.
bool ObjectReader::Keep(Status status) {
  if (status) return true;
  error_ = status.error();
  return false;
}

ObjectReader& ObjectReader::Text(std::string_view key, std::string& out) {
  if (const nlohmann::json* value = Find(key)) Keep(ReadText(*value, FieldPath(path_, key), out));
  return *this;
}

ObjectReader& ObjectReader::Int(std::string_view key, std::int64_t& out) {
  if (const nlohmann::json* value = Find(key)) Keep(ReadInt(*value, FieldPath(path_, key), out));
  return *this;
}

ObjectReader& ObjectReader::Bool(std::string_view key, bool& out) {
  if (const nlohmann::json* value = Find(key)) Keep(ReadBool(*value, FieldPath(path_, key), out));
  return *this;
}

ObjectReader& ObjectReader::OptionalBool(std::string_view key, std::optional<bool>& out) {
  if (const nlohmann::json* value = Find(key)) {
    // Find has dropped null, so success means flag was really read; otherwise null would be stored
    // as false.
    bool flag = false;
    if (Keep(ReadBool(*value, FieldPath(path_, key), flag))) out = flag;
  }
  return *this;
}

ObjectReader& ObjectReader::TextList(std::string_view key, std::vector<std::string>& out) {
  return List(key, out, ReadText);
}

ObjectReader& ObjectReader::Dictionary(std::string_view key, nlohmann::json& out) {
  if (const nlohmann::json* value = Find(key)) {
    if (value->is_object()) {
      // A deep copy, so out does not depend on the parsed document.
      out = *value;
    } else {
      Keep(TypeError(FieldPath(path_, key), "object", *value));
    }
  }
  return *this;
}

Status ObjectReader::Done() const {
  if (error_) return *error_;
  return OkStatus();
}

}  // namespace kelvarin::models

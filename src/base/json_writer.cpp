/*
 * Appends compact JSON to a string in two ways: AppendValue prints a finished nlohmann tree
 * recursively, while JsonWriter emits a document call by call. Both escape strings through
 * AppendString. JsonWriter places commas from one flag per open container plus a flag set between
 * a key and its value. Callers must pair each Begin with its End and follow each Key with one
 * value.
 */
#include "base/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf.hpp"

namespace kelvarin::json {

namespace {

// Bytes written as they are inside a string: printable ASCII other than the quote, the backslash
// and the three HTML-sensitive characters.
constexpr std::array<bool, 256> kPlainBytes = [] {
  // Bytes from 0x80 up stay false, so multi-byte characters go through the decoder. 0x7F counts as
  // plain, which JSON permits.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (const char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

std::size_t PlainRunEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size() && kPlainBytes[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}

template <class Integer>
void AppendDecimal(std::string& out, Integer value) {
  // The longest 64-bit values take 20 characters, so to_chars cannot run out of room. It writes no
  // terminator, hence the append up to end.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

}  // namespace

void AppendInteger(std::string& out, std::int64_t value) { AppendDecimal(out, value); }

void AppendUnsigned(std::string& out, std::uint64_t value) { AppendDecimal(out, value); }

void AppendFloat(std::string& out, double value) {
  // Integral doubles print without a fraction, as the other JSON tools of the backend do.
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e21) {
    // Below 1e21 there are at most 21 digits, so sign and terminator still fit. Negative zero
    // comes out as "-0".
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    out += buffer;
    return;
  }
  // Fractions and huge values take nlohmann's own format, which prints NaN and infinities as null.
  out += nlohmann::json(value).dump();
}

void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t run_end = PlainRunEnd(text, pos);
    out.append(text.substr(pos, run_end - pos));
    pos = run_end;
    if (pos == text.size()) break;
    const std::size_t start = pos;
    const char32_t c = utf::DecodeNext(text, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '<':
      case '>':
      case '&':
      // JSON allows these two separators raw, but older JavaScript treats them as line ends inside
      // string literals.
      case 0x2028:
      case 0x2029:
        break;
      default:
        if (c >= 0x20) {
          if (c == utf::kReplacement) {
            // Written afresh instead of copied, because the source bytes may not be valid UTF-8.
            utf::AppendUtf8(out, c);
          } else {
            out.append(text.substr(start, pos - start));
          }
          continue;
        }
    }
    out += "\\u";
    out += kHex[(c >> 12) & 0xF];
    out += kHex[(c >> 8) & 0xF];
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
  }
  out += '"';
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
void AppendValue(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        AppendString(out, key);
        out += ':';
        AppendValue(out, item);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        AppendValue(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      AppendString(out, value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::number_integer:
      AppendInteger(out, value.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      AppendUnsigned(out, value.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      AppendFloat(out, value.get<double>());
      return;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    // Covers null as well as nlohmann's binary and discarded types.
    default:
      out += "null";
      return;
  }
}

std::string Dump(const nlohmann::json& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

// For {"a":1,"b":2}, key a finds the flag false and sets it, the value 1 only clears after_key_,
// and key b finds the flag true and writes the comma.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_elements_.empty()) {
    if (has_elements_.back()) out_ += ',';
    has_elements_.back() = true;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  // Must run before the push, so that it marks this object as an element of its parent and not of
  // itself.
  BeforeValue();
  out_ += '{';
  has_elements_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  has_elements_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  has_elements_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  has_elements_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendString(out_, key);
  out_ += ':';
  // Set last, since BeforeValue above would clear it and the value would then get a comma after
  // the colon.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendString(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Value(const nlohmann::json& value) {
  BeforeValue();
  // The whole tree counts as one element of the open container.
  AppendValue(out_, value);
  return *this;
}

JsonWriter& JsonWriter::StringArray(const std::vector<std::string>& values) {
  BeginArray();
  for (const auto& value : values) String(value);
  return EndArray();
}

}  // namespace kelvarin::json

// The JSON value encoder as it was before the result pipeline streamed: whole values, one code
// point at a time. Kept only as the reference the faster encoders are compared with, byte for
// byte.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/utf.hpp"

namespace kelvarin::testing::reference {

// Whole floats below 1e21 lose fraction and exponent: 3.0 gives "3", where dump() would give
// "3.0". Integers, 0.5 and 1e21 go to dump(), as do NaN and the infinities, which it writes as
// null.
inline void AppendNumber(std::string& out, const nlohmann::json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e21) {
      // At most a minus sign, 21 digits and the terminator are written, 23 characters in all.
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.0f", number);
      out += buffer;
      return;
    }
  }
  out += value.dump();
}

inline void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // DecodeNext moves pos past the code point, so start to pos spans its source bytes.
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
      case 0x2028:
      case 0x2029:
        break;
      default:
        if (c >= 0x20) {
          // The replacement character is encoded anew instead of copied, so malformed source bytes
          // that decoded to it do not reach the output.
          if (c == utf::kReplacement) {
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

// Recurses into containers, writing no whitespace. Object members come in the iteration order of
// nlohmann::json, which sorts them by key. Null, and the types without a case of their own, end as
// "null".
inline void AppendValue(std::string& out, const nlohmann::json& value) {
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
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      AppendNumber(out, value);
      return;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    default:
      out += "null";
      return;
  }
}

inline std::string Dump(const nlohmann::json& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

// What the executor made of a whole output: the parsed value, or the parser's error text.
struct Parsed {
  nlohmann::json data;
  std::string error;
};

// Ill-formed UTF-8 is sanitized first because the parser would reject it. On failure data is null,
// but a valid "null" output gives that too, so a non-empty error is what tells them apart.
inline Parsed ParseWhole(const std::string& output) {
  try {
    return {nlohmann::json::parse(utf::IsValid(output) ? output : utf::Sanitize(output)), ""};
  } catch (const nlohmann::json::exception& e) {
    return {nullptr, e.what()};
  }
}

}  // namespace kelvarin::testing::reference

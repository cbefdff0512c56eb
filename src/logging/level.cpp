#include "logging/level.hpp"

#include <string>

#include "base/utf.hpp"

namespace kelvarin::logging {

namespace {

constexpr char32_t kCapitalIWithDot = 0x0130;
constexpr char32_t kKelvinSign = 0x212A;

// Full Unicode lower case as far as it can produce ASCII: besides ASCII letters only the
// capital I with dot and the Kelvin sign lower-case to ASCII letters. Every other character
// keeps its bytes, so comparing the result with an ASCII word is exact.
std::string LowerForAsciiMatch(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = utf::DecodeNext(text, pos);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == kCapitalIWithDot) {
      out += 'i';
    } else if (c == kKelvinSign) {
      out += 'k';
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace

Level ParseLevel(std::string_view name) {
  const std::string lower = LowerForAsciiMatch(name);
  if (lower == "debug") return Level::kDebug;
  if (lower == "info") return Level::kInfo;
  if (lower == "warn") return Level::kWarn;
  if (lower == "error") return Level::kError;
  if (lower == "critical") return Level::kFatal;
  return Level::kInfo;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kTrace:
      return "trace";
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
    case Level::kFatal:
      return "fatal";
    case Level::kPanic:
      return "panic";
  }
  return "info";
}

std::string_view LevelTag(Level level) {
  switch (level) {
    case Level::kTrace:
      return "TRC";
    case Level::kDebug:
      return "DBG";
    case Level::kInfo:
      return "INF";
    case Level::kWarn:
      return "WRN";
    case Level::kError:
      return "ERR";
    case Level::kFatal:
      return "FTL";
    case Level::kPanic:
      return "PNC";
  }
  return "INF";
}

}  // namespace kelvarin::logging

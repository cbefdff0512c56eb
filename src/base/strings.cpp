/*
 * Provides quoting, trimming, splitting and ASCII-oriented case matching for UTF-8 text. The
 * functions that must recognise non-ASCII characters walk the text with utf::DecodeNext, which
 * moves the position past what it decoded, so the bytes from the old position to the new one are
 * the character's original form. TrimSpace, Fields and Split return views into their input, which
 * must outlive them.
 */
#include "base/strings.hpp"

#include <cstdio>

#include "base/utf.hpp"

namespace kelvarin::strings {

namespace {

constexpr char32_t kDotlessI = 0x0131;
constexpr char32_t kLongS = 0x017F;
constexpr char32_t kKelvinSign = 0x212A;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsPrintable(char32_t c) {
  // Control characters, the soft hyphen, line and paragraph separators, direction controls and the
  // byte order mark are refused because they are invisible or change how the surrounding text is
  // displayed.
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c != 0xAD &&
         c != utf::kReplacement && !(c >= 0x2028 && c <= 0x202E) && !(c >= 0x2066 && c <= 0x206F) &&
         c != 0xFEFF;
}

void AppendHexEscape(std::string& out, const char* format, unsigned value) {
  // The longest form used is \U with eight digits, ten characters and a NUL.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = utf::DecodeNext(text, pos);
    // A replacement that used up just one byte marks malformed input, and that byte is shown as
    // \xNN. A replacement character really present in the text takes several bytes and is escaped
    // by its code point further down.
    if (c == utf::kReplacement && pos - start == 1) {
      // The cast prevents sign extension; a negative char would print as ffffffff instead of ff.
      AppendHexEscape(out, "\\x%02x", static_cast<unsigned char>(text[start]));
      continue;
    }
    // The continue statements belong to the loop, so an escaped character skips the printable
    // check below.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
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
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (IsPrintable(c)) {
      out.append(text.substr(start, pos - start));
    } else if (c < 0x80) {
      AppendHexEscape(out, "\\x%02x", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      AppendHexEscape(out, "\\u%04x", static_cast<unsigned>(c));
    } else {
      AppendHexEscape(out, "\\U%08x", static_cast<unsigned>(c));
    }
  }
  out += '"';
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!utf::IsSpace(utf::DecodeNext(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // Continuation bytes have the form 10xxxxxx. Stepping back over them finds the lead byte, as
    // for U+3000, stored as e3 80 80; the limit of four bytes bounds the walk on malformed text.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::size_t probe = start;
    const char32_t c = utf::DecodeNext(text, probe);
    // The decoded character must end exactly at end; otherwise the tail is malformed, counts as
    // text and stays.
    if (probe != end || !utf::IsSpace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  // npos means that no field is open, so a run of spaces closes a field once and adds no empty
  // ones.
  std::size_t field_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const bool space = utf::IsSpace(utf::DecodeNext(text, pos));
    if (space && field_start != std::string_view::npos) {
      fields.push_back(text.substr(field_start, start - field_start));
      field_start = std::string_view::npos;
    } else if (!space && field_start == std::string_view::npos) {
      field_start = start;
    }
  }
  // A field that reaches the end of the text has no space after it to close it.
  if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start));
  return fields;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    // When no separator is left, at is npos and the oversized count is clamped by substr to the
    // rest. An empty text therefore gives one empty piece.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string Join(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::string ToLowerAscii(std::string_view text) {
  // Bytes outside A to Z are untouched, so multi-byte characters survive and the length stays the
  // same.
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string ToUpperForAsciiMatch(std::string_view text) {
  std::string out;
  // The result never grows, but it can shrink, as the two special letters go from two bytes to
  // one. Offsets in it therefore need not fit the input.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = utf::DecodeNext(text, pos);
    if (c == kDotlessI) {
      out += 'I';
    } else if (c == kLongS) {
      out += 'S';
    } else if (c < 0x80) {
      out += AsciiUpper(static_cast<char>(c));
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

// The word advances by byte and the text by code point, so their sizes may differ: a Kelvin sign
// followed by "ey" is five bytes and equals "key".
bool EqualFoldAscii(std::string_view text, std::string_view ascii_word) {
  std::size_t pos = 0;
  for (const char expected : ascii_word) {
    if (pos >= text.size()) return false;
    const char32_t c = utf::DecodeNext(text, pos);
    char folded = 0;
    if (c < 0x80) {
      folded = AsciiLower(static_cast<char>(c));
    } else if (c == kKelvinSign) {
      folded = 'k';
    } else if (c == kLongS) {
      folded = 's';
    } else {
      return false;
    }
    if (folded != AsciiLower(expected)) return false;
  }
  // Text left over after the word means that only a prefix matched.
  return pos == text.size();
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  // Without this check the subtraction below would wrap around.
  if (text.size() < suffix.size()) return false;
  return ToLowerAscii(text.substr(text.size() - suffix.size())) == ToLowerAscii(suffix);
}

}  // namespace kelvarin::strings

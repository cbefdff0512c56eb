#include "base/glob.hpp"

#include <cstddef>
#include <optional>

namespace kelvarin::glob {

namespace {

// One code point of UTF-8 text and the bytes it takes; a byte that starts no valid sequence
// counts as one character of its own value.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

CodePoint DecodeAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
    value = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    value = lead & 0x1F;
  }
  if (length == 1 || at + length > text.size()) return {lead, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {lead, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

// A parsed character class: where it ends in the pattern and whether `c` is in it.
struct ClassMatch {
  std::size_t end;  // the position after ']'
  bool matched;
};

// Reads the class starting at pattern[at] == '['; nullopt when it is malformed.
std::optional<ClassMatch> ReadClass(std::string_view pattern, std::size_t at, char32_t c) {
  std::size_t i = at + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '^' || pattern[i] == '!')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  bool empty = true;
  while (i < pattern.size() && (pattern[i] != ']' || empty)) {
    if (pattern[i] == '-' || pattern[i] == ']') return std::nullopt;
    const CodePoint low = DecodeAt(pattern, i);
    i += low.length;
    char32_t high = low.value;
    if (i < pattern.size() && pattern[i] == '-') {
      ++i;
      if (i >= pattern.size() || pattern[i] == ']' || pattern[i] == '-') return std::nullopt;
      const CodePoint end = DecodeAt(pattern, i);
      i += end.length;
      high = end.value;
      if (high < low.value) return std::nullopt;
    }
    if (low.value <= c && c <= high) matched = true;
    empty = false;
  }
  if (i >= pattern.size()) return std::nullopt;  // no closing ']'
  return ClassMatch{i + 1, matched != negated};
}

// Matches from pattern[p] and name[n] on; backtracks over the last `*` only, which suffices
// because a later star can absorb whatever an earlier one would.
bool MatchFrom(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::optional<std::size_t> star_p;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_n = n;
      continue;
    }
    if (p < pattern.size()) {
      const CodePoint c = DecodeAt(name, n);
      if (pattern[p] == '?') {
        ++p;
        n += c.length;
        continue;
      }
      if (pattern[p] == '[') {
        const std::optional<ClassMatch> in_class = ReadClass(pattern, p, c.value);
        if (in_class && in_class->matched) {
          p = in_class->end;
          n += c.length;
          continue;
        }
      } else if (pattern[p] == name[n]) {
        ++p;
        ++n;
        continue;
      }
    }
    if (!star_p) return false;
    // Let the last star take one more character and try again from there.
    star_n += DecodeAt(name, star_n).length;
    p = *star_p;
    n = star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

Status Validate(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '[') {
      ++i;
      continue;
    }
    const std::optional<ClassMatch> parsed = ReadClass(pattern, i, 0);
    if (!parsed) return Error(kErrBadPattern);
    i = parsed->end;
  }
  return {};
}

Result<bool> Match(std::string_view pattern, std::string_view name) {
  if (Status valid = Validate(pattern); !valid.ok()) return valid.error();
  return MatchFrom(pattern, name);
}

}  // namespace kelvarin::glob

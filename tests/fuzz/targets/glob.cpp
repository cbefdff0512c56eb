// Shell-style patterns. The input is a pattern, a line feed and a name. Whatever the bytes:
// Match fails exactly when Validate does, with kErrBadPattern; "*" matches every name, and a
// pattern that matches still matches with a star before or after it. For valid UTF-8, Match
// agrees with a plain dynamic-programming matcher over code points.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/glob.hpp"
#include "base/utf.hpp"
#include "expect.hpp"

namespace {

using kelvarin::fuzz::Broken;
using kelvarin::fuzz::Expect;

// One element of a pattern: a star, a question mark, a character or a class.
struct Token {
  enum class Kind { kStar, kAny, kChar, kClass } kind = Kind::kChar;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool Accepts(char32_t x) const {
    if (kind == Kind::kAny) return true;
    if (kind == Kind::kChar) return x == c;
    bool in = false;
    for (const auto& [low, high] : ranges) in = in || (low <= x && x <= high);
    return in != negated;
  }
};

std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t pos = 0; pos < text.size();)
    points.push_back(kelvarin::utf::DecodeNext(text, pos));
  return points;
}

Token Simple(Token::Kind kind, char32_t c = 0) {
  Token token;
  token.kind = kind;
  token.c = c;
  return token;
}

// A pattern Validate accepted, as tokens.
std::vector<Token> Tokens(const std::vector<char32_t>& pattern) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < pattern.size();) {
    const char32_t c = pattern[i++];
    if (c == '*') {
      tokens.push_back(Simple(Token::Kind::kStar));
    } else if (c == '?') {
      tokens.push_back(Simple(Token::Kind::kAny));
    } else if (c != '[') {
      tokens.push_back(Simple(Token::Kind::kChar, c));
    } else {
      Token token = Simple(Token::Kind::kClass);
      if (pattern[i] == '^' || pattern[i] == '!') {
        token.negated = true;
        ++i;
      }
      do {
        const char32_t low = pattern[i++];
        char32_t high = low;
        if (pattern[i] == '-') {
          high = pattern[i + 1];
          i += 2;
        }
        token.ranges.emplace_back(low, high);
      } while (pattern[i] != ']');
      ++i;
      tokens.push_back(std::move(token));
    }
  }
  return tokens;
}

// matches[t][n]: tokens from t on match the name from n on.
bool ReferenceMatch(const std::vector<Token>& tokens, const std::vector<char32_t>& name) {
  const std::size_t width = name.size() + 1;
  std::vector<char> matches((tokens.size() + 1) * width, 0);
  const auto at = [&](std::size_t t, std::size_t n) -> char& { return matches[t * width + n]; };
  at(tokens.size(), name.size()) = 1;
  for (std::size_t t = tokens.size(); t-- > 0;) {
    for (std::size_t n = width; n-- > 0;) {
      const Token& token = tokens[t];
      if (token.kind == Token::Kind::kStar) {
        at(t, n) = at(t + 1, n) || (n < name.size() && at(t, n + 1));
      } else {
        at(t, n) = n < name.size() && token.Accepts(name[n]) && at(t + 1, n + 1);
      }
    }
  }
  return at(0, 0);
}

bool Matches(std::string_view pattern, std::string_view name) {
  const kelvarin::Result<bool> matched = kelvarin::glob::Match(pattern, name);
  Expect(matched.ok(), "a valid pattern matches or not, without an error");
  return *matched;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = kelvarin::fuzz::AsText(data, size);
  const auto [pattern, name] = kelvarin::fuzz::SplitAtFirstLine(input);

  const kelvarin::Status valid = kelvarin::glob::Validate(pattern);
  const kelvarin::Result<bool> matched = kelvarin::glob::Match(pattern, name);
  Expect(valid.ok() == matched.ok(), "Match fails exactly when Validate does");
  if (!valid.ok()) {
    Expect(Is(valid.error(), kelvarin::glob::kErrBadPattern) &&
               Is(matched.error(), kelvarin::glob::kErrBadPattern),
           "a malformed pattern is kErrBadPattern");
    return 0;
  }
  Expect(Matches("*", name), "a star matches every name");
  const std::string pattern_text(pattern);
  if (*matched) {
    Expect(Matches("*" + pattern_text, name) && Matches(pattern_text + "*", name),
           "a star before or after a matching pattern keeps it matching");
  }
  if (!kelvarin::utf::IsValid(pattern) || !kelvarin::utf::IsValid(name)) return 0;
  const std::vector<char32_t> name_points = CodePoints(name);
  const std::vector<Token> tokens = Tokens(CodePoints(pattern));
  if (tokens.size() * name_points.size() > (1u << 18)) return 0;  // keeps each run fast
  if (*matched != ReferenceMatch(tokens, name_points)) {
    Broken(*matched ? "matches only what the reference matches"
                    : "matches everything the reference matches",
           pattern_text + "\n" + std::string(name));
  }
  return 0;
}

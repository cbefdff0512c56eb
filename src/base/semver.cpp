/*
 * Parses, prints and orders semantic versions. Parse cuts the text from the back, first the build
 * text, then the pre-release, and checks each part before the numbers are read. Compare goes
 * through the numbers and falls back on the pre-release identifiers only when all three are equal.
 * Its identifier comparison relies on the leading-zero check that Parse makes.
 */
#include "base/semver.hpp"

#include <vector>

#include "base/strings.hpp"

namespace kelvarin::semver {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentifierChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  if (!AllDigits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value * 10 + digit cannot wrap; a number too large for 64 bits
    // is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated, non-empty identifiers of letters, digits and hyphens; a pre-release's numeric
// identifiers have no leading zero.
bool ValidIdentifiers(std::string_view text, bool numeric_without_leading_zero) {
  // Split keeps empty pieces, so an empty text and a doubled dot both fail here.
  for (const std::string_view part : strings::Split(text, '.')) {
    if (part.empty()) return false;
    for (const char c : part) {
      if (!IsIdentifierChar(c)) return false;
    }
    // A lone "0" passes and "01" does not; "0a" passes because it is not numeric.
    if (numeric_without_leading_zero && AllDigits(part) && part.size() > 1 && part[0] == '0')
      return false;
  }
  return true;
}

std::strong_ordering CompareIdentifier(std::string_view left, std::string_view right) {
  const bool left_numeric = AllDigits(left);
  const bool right_numeric = AllDigits(right);
  if (left_numeric && right_numeric) {
    // Without leading zeros the longer number is the larger, so 2 sorts before 11 and numbers of
    // any length compare without overflow.
    if (left.size() != right.size()) return left.size() <=> right.size();
    return left.compare(right) <=> 0;
  }
  // A numeric identifier sorts below one with letters, so alpha.1 comes before alpha.beta.
  if (left_numeric != right_numeric)
    return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

std::strong_ordering ComparePrerelease(std::string_view left, std::string_view right) {
  // An empty pre-release means a release. As false orders before true, the side that has a
  // pre-release is the lesser, and two releases are equal.
  if (left.empty() || right.empty()) return left.empty() <=> right.empty();
  const std::vector<std::string_view> a = strings::Split(left, '.');
  const std::vector<std::string_view> b = strings::Split(right, '.');
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const auto order = CompareIdentifier(a[i], b[i]); order != 0) return order;
  }
  // When all shared identifiers match, the longer list is greater: alpha comes before alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::Text() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!prerelease.empty()) text += "-" + prerelease;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::optional<Version> Parse(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version version;
  // The build text goes first because it may contain hyphens: in 1.0.0+a-b the hyphen must not
  // start a pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!ValidIdentifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Cutting at the first hyphen leaves later ones inside the pre-release.
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.prerelease = std::string(text.substr(dash + 1));
    if (!ValidIdentifiers(version.prerelease, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> numbers = strings::Split(text, '.');
  // This limit also keeps the index into fields in range. An empty text still yields one empty
  // piece, which ParseNumber rejects.
  if (numbers.size() > 3) return std::nullopt;
  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::optional<std::uint64_t> number = ParseNumber(numbers[i]);
    if (!number) return std::nullopt;
    *fields[i] = *number;
  }
  return version;
}

std::strong_ordering Compare(const Version& left, const Version& right) {
  if (const auto order = left.major <=> right.major; order != 0) return order;
  if (const auto order = left.minor <=> right.minor; order != 0) return order;
  if (const auto order = left.patch <=> right.patch; order != 0) return order;
  return ComparePrerelease(left.prerelease, right.prerelease);
}

}  // namespace kelvarin::semver

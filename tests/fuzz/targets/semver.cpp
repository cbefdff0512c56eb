// Semantic versions. Up to three versions, one per line: whatever the text, Parse gives a version
// or nothing; a parsed version's text reads back as the same version; and precedence is a total
// order that ignores build text and agrees with the rules of Semantic Versioning 2.0.0, written
// out here on their own: numbers first, then a pre-release before its release, identifier by
// identifier (numeric ones by value and before alphanumeric ones, those in ASCII order), and
// more identifiers after fewer equal ones.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/semver.hpp"
#include "expect.hpp"

namespace {

using kelvarin::fuzz::Broken;
using kelvarin::fuzz::Expect;
using kelvarin::semver::Compare;
using kelvarin::semver::Version;

bool SameFields(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
         a.prerelease == b.prerelease && a.build == b.build;
}

void CheckOne(const Version& version) {
  const std::string text = version.Text();
  const std::optional<Version> again = kelvarin::semver::Parse(text);
  Expect(again && SameFields(*again, version), "a version's text reads back as the version", text);
  Expect(Compare(version, version) == 0, "a version is the same as itself", text);
  Version rebuilt = version;
  rebuilt.build = version.build.empty() ? "b" : "";
  Expect(Compare(version, rebuilt) == 0, "build text takes no part in precedence", text);
}

bool IsNumeric(std::string_view identifier) {
  return !identifier.empty() &&
         identifier.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string_view> Identifiers(std::string_view text) {
  std::vector<std::string_view> identifiers;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    identifiers.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

// Numeric identifiers carry no leading zero, so the longer one is the larger.
int CompareIdentifiers(std::string_view a, std::string_view b) {
  if (IsNumeric(a) && IsNumeric(b) && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (IsNumeric(a) != IsNumeric(b)) return IsNumeric(a) ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int ReferenceCompare(const Version& a, const Version& b) {
  for (const auto field : {&Version::major, &Version::minor, &Version::patch}) {
    if (a.*field != b.*field) return a.*field < b.*field ? -1 : 1;
  }
  if (a.prerelease.empty() || b.prerelease.empty()) {
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
  }
  const std::vector<std::string_view> left = Identifiers(a.prerelease);
  const std::vector<std::string_view> right = Identifiers(b.prerelease);
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    if (const int order = CompareIdentifiers(left[i], right[i]); order != 0) return order;
  }
  return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

void CheckPair(const Version& a, const Version& b) {
  const auto ab = Compare(a, b);
  const int expected = ReferenceCompare(a, b);
  if ((ab < 0) != (expected < 0) || (ab == 0) != (expected == 0))
    Broken("precedence follows Semantic Versioning", a.Text() + " vs " + b.Text());
  const auto ba = Compare(b, a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0))
    Broken("precedence is antisymmetric", a.Text() + " vs " + b.Text());
}

void CheckTriple(const Version& a, const Version& b, const Version& c) {
  if (Compare(a, b) <= 0 && Compare(b, c) <= 0 && Compare(a, c) > 0)
    Broken("precedence is transitive", a.Text() + " <= " + b.Text() + " <= " + c.Text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = kelvarin::fuzz::AsText(data, size);
  std::vector<Version> versions;
  for (int i = 0; i < 3 && !rest.empty(); ++i) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (std::optional<Version> version = kelvarin::semver::Parse(rest.substr(0, end))) {
      CheckOne(*version);
      versions.push_back(std::move(*version));
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  for (const Version& a : versions) {
    for (const Version& b : versions) {
      CheckPair(a, b);
      for (const Version& c : versions) CheckTriple(a, b, c);
    }
  }
  return 0;
}

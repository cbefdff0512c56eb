// Semantic versions. Up to three versions, one per line: whatever the text, Parse gives a version
// or nothing; a parsed version's text reads back as the same version, and precedence is a total
// order that ignores build text.
#include <array>
#include <optional>
#include <string>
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

void CheckPair(const Version& a, const Version& b) {
  const auto ab = Compare(a, b);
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

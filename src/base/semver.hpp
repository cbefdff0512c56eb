// Semantic versions as release tags and tools print them. Parsing is lenient: an optional leading
// "v", one to three dot-separated numbers (missing ones are 0), then an optional "-pre-release"
// and "+build". Ordering is semantic-version precedence, build text ignored. Value type; pure
// functions, thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string prerelease;
  std::string build;

  // "5.19.0", "5.19.0-rc1", "5.19.0+build.7": what Parse("5.19") and friends read back.
  std::string Text() const;
};

std::optional<Version> Parse(std::string_view text);

// Precedence: numbers first, a pre-release before its release, build text ignored.
std::strong_ordering Compare(const Version& left, const Version& right);
inline bool Less(const Version& left, const Version& right) { return Compare(left, right) < 0; }
inline bool Same(const Version& left, const Version& right) { return Compare(left, right) == 0; }

}  // namespace kelvarin::semver

/*
 * Picks the release to install from a parsed list. SelectLatest goes through the architecture
 * names in order, and for each one HighestFor passes the releases to CandidateOf and keeps the
 * highest version. A later name is tried only when no release fits an earlier one, even if it
 * would lead to a higher version.
 */
#include "selfupdate/release_selection.hpp"

#include "selfupdate/asset_names.hpp"

namespace kelvarin::selfupdate {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at`; the position after them (`at` itself when there are none).
std::size_t SkipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

// Whether "N.N.N" starts at `at`.
bool ThreeNumbersAt(std::string_view text, std::size_t at) {
  for (int number = 0; number < 3; ++number) {
    const std::size_t end = SkipDigits(text, at);
    if (end == at) return false;
    // Only the first two numbers need a dot after them, so "1.4" fails and "1.4.0-rc1" passes.
    if (number < 2) {
      if (end >= text.size() || text[end] != '.') return false;
      at = end + 1;
    }
  }
  return true;
}

bool HasLeadingZero(std::string_view number) { return number.size() > 1 && number[0] == '0'; }

// Semantic versions forbid leading zeros in the three numbers, which the lenient parser allows.
bool NumbersWithoutLeadingZeros(std::string_view text) {
  // Expects text that starts with "N.N.N". For "1.04.0" the first round leaves "04.0" and the
  // second refuses "04".
  for (int number = 0; number < 3; ++number) {
    const std::size_t end = SkipDigits(text, 0);
    if (HasLeadingZero(text.substr(0, end))) return false;
    // After the last number the text may be at its end, where end + 1 would be out of range.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return true;
}

std::optional<Selection> CandidateOf(const ListedRelease& release, std::size_t index,
                                     const ReleaseQuery& query, const std::string& arch) {
  if (release.draft || (release.prerelease && !query.allow_prerelease)) return std::nullopt;
  std::optional<semver::Version> version = VersionOfTag(release.tag);
  if (!version) return std::nullopt;
  for (std::size_t asset = 0; asset < release.assets.size(); ++asset) {
    const ListedAsset& listed = release.assets[asset];
    if (MatchPlatformAsset(listed.name, query.os, arch) ||
        MatchPlatformAsset(listed.download_url, query.os, arch))
      return Selection{index, asset, std::move(*version), arch};
  }
  return std::nullopt;
}

std::optional<Selection> HighestFor(const std::vector<ListedRelease>& releases,
                                    const ReleaseQuery& query, const std::string& arch) {
  std::optional<Selection> best;
  for (std::size_t index = 0; index < releases.size(); ++index) {
    std::optional<Selection> candidate = CandidateOf(releases[index], index, query, arch);
    // Less is strict, so of two equal versions the one listed first stays.
    if (candidate && (!best || semver::Less(best->version, candidate->version)))
      best = std::move(candidate);
  }
  return best;
}

}  // namespace

std::optional<semver::Version> VersionOfTag(std::string_view tag) {
  for (std::size_t at = 0; at < tag.size(); ++at) {
    // Skips numbers that are no version: in "agent-2-v1.4.0" the "2" has no dot after it, and the
    // search goes on to "1.4.0".
    if (!ThreeNumbersAt(tag, at)) continue;
    const std::string_view rest = tag.substr(at);
    // Going on instead of returning would accept "v01.4.0", because "1.4.0" starts one character
    // later.
    if (!NumbersWithoutLeadingZeros(rest)) return std::nullopt;
    return semver::Parse(rest);
  }
  return std::nullopt;
}

std::optional<Selection> SelectLatest(const std::vector<ListedRelease>& releases,
                                      const ReleaseQuery& query) {
  for (const std::string& arch : ArchitectureNames(query.arch)) {
    if (std::optional<Selection> found = HighestFor(releases, query, arch)) return found;
  }
  return std::nullopt;
}

}  // namespace kelvarin::selfupdate

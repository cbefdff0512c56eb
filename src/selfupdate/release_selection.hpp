// Which listed release is the newest build for a platform: drafts never, releases marked as
// prereleases only when allowed, tags without a semantic version never; the first asset that is
// the platform's build (its preferred architecture name in any release before the next name);
// the highest version among the rest. Prerelease versions in the tags of releases not marked as
// such are kept: the caller decides about those. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/semver.hpp"
#include "selfupdate/release_client.hpp"
#include "selfupdate/release_listing.hpp"

namespace kelvarin::selfupdate {

// The version of a tag, read from its first run of three dot-separated numbers on ("v1.4.0"
// and "collector-1.4.0" read 1.4.0); nothing when that is no semantic version.
std::optional<semver::Version> VersionOfTag(std::string_view tag);

struct Selection {
  std::size_t release = 0;  // index into the listing
  std::size_t asset = 0;    // index into that release's assets
  semver::Version version;
  std::string arch;  // the architecture name the asset matched
};

std::optional<Selection> SelectLatest(const std::vector<ListedRelease>& releases,
                                      const ReleaseQuery& query);

}  // namespace kelvarin::selfupdate

// The release list of a repository as the source-hosting service's API gives it (a JSON array,
// newest first), read into the fields the release client uses. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvarin::selfupdate {

struct ListedAsset {
  std::string name;
  std::string download_url;  // browser_download_url
};

struct ListedRelease {
  std::string tag;  // tag_name
  bool draft = false;
  bool prerelease = false;
  std::string notes{};     // body; empty when null
  std::string page_url{};  // html_url
  std::vector<ListedAsset> assets{};
};

// Fails on text that is not a JSON array of objects, or on a field of the wrong type; a missing
// or null field reads as empty (false for the flags).
Result<std::vector<ListedRelease>> ParseReleaseListing(std::string_view json);

}  // namespace kelvarin::selfupdate

// The replacement of an executable by a new one written beside it, through the footprint: the
// target's siblings ".<name>.new" (the new executable) and ".<name>.old" (the replaced one),
// and ".<name>.download" (the release asset it came from). The swap removes an earlier ".old",
// moves the target to ".old", moves ".new" into the target's place (moving the old file back
// when that fails) and removes ".old", or, when it cannot be removed (a running executable on
// Windows), hides it and leaves it. One swap of a target at a time.
#pragma once

#include <string>

#include "base/error.hpp"
#include "footprint/footprint.hpp"

namespace kelvarin::selfupdate {

struct SiblingPaths {
  std::string target;
  std::string fresh;     // ".<name>.new"
  std::string old;       // ".<name>.old"
  std::string download;  // ".<name>.download"

  static SiblingPaths Of(const std::string& target);
};

// Puts `paths.fresh` in the place of `paths.target`. When it fails, the target holds what it
// held before (unless moving it back failed too, which is logged).
Status SwapIntoPlace(footprint::Footprint& footprint, const SiblingPaths& paths);

}  // namespace kelvarin::selfupdate

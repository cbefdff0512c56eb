// What the self-updater asks of a release source: the newest release of one repository that
// carries a build for this platform, and the replacement of an executable by that release's
// build. The source is the release API of a source-hosting service; a release is accepted only
// with a checksum file (and, when the build has a release key, a valid signature over it), and
// an executable is replaced only by bytes whose digest matches that file. Implementations are
// thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvarin::selfupdate {

// One release as the source described it, with what is needed to apply it.
struct Release {
  std::string version;   // normalised semantic version, no leading "v"
  std::string notes;     // the release's notes
  std::string page_url;  // the release's web page
  std::string asset_name;
  std::string asset_url;
  std::string os;    // the platform the asset was chosen for
  std::string arch;  // the architecture name the asset matched ("amd64" or "x86_64")
  // The release's checksum file, as fetched (and verified, when the build has a key) while
  // detecting, and its signature (empty when the build has no key).
  std::string checksums;
  std::string checksums_signature;
};

struct ReleaseQuery {
  std::string owner;
  std::string repository;
  bool allow_prerelease = false;
  std::string os = "windows";
  std::string arch = "amd64";  // "x86_64" is tried when no release has an "amd64" asset
};

class ReleaseClient {
 public:
  virtual ~ReleaseClient() = default;
  // The newest acceptable release; none when no release carries a build for the platform.
  virtual Result<std::optional<Release>> DetectLatest(const Context& ctx,
                                                      const ReleaseQuery& query) const = 0;
  // Downloads the release's asset, checks its digest against the release's checksum file and
  // puts the executable it holds at `target` ("<dir>/.<name>.new", then "<dir>/.<name>.old" for
  // the replaced file). `target` is untouched unless every check passed.
  virtual Status UpdateTo(const Context& ctx, const Release& release,
                          const std::string& target) const = 0;
};

}  // namespace kelvarin::selfupdate

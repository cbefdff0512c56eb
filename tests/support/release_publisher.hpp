// Publishes releases of the agent on a FakeBackend as the source-hosting service lists them: the
// release list of a repository under "<api path>/repos/<owner>/<repo>/releases" and every asset
// under "/release-assets/<tag>/<name>". Helpers make the usual release: builds, the checksum file
// that lists them and, optionally, its signature. Thread-safe as the backend is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_backend.hpp"

namespace kelvarin::testing {

struct PublishedAsset {
  std::string name;
  std::string bytes;
  // Listed as its download address instead of the served path (an asset named differently from
  // its address); the bytes are served at the path either way.
  std::optional<std::string> listed_url{};
};

struct PublishedRelease {
  std::string tag;
  std::vector<PublishedAsset> assets{};
  bool draft = false;
  bool prerelease = false;
  std::string notes{};
};

// "<sha256>  <name>\n" for each asset.
std::string ChecksumLines(const std::vector<PublishedAsset>& assets);

// `tag` with `builds`, a checksums.txt of them and, with a key file, its checksums.txt.sig.
PublishedRelease MakeRelease(std::string tag, std::vector<PublishedAsset> builds,
                             const std::optional<std::string>& signing_key_path);

class ReleasePublisher {
 public:
  explicit ReleasePublisher(FakeBackend& backend, std::string api_path = "/github")
      : backend_(backend), api_path_(std::move(api_path)) {}

  // What the release client is given as the API's base URL.
  std::string ApiBaseUrl() const { return backend_.RootUrl() + api_path_; }
  std::string ListPath(std::string_view owner, std::string_view repository) const;
  std::string AssetPath(std::string_view tag, std::string_view name) const;

  // Lists `releases` (in this order) for owner/repository and serves their assets.
  void Publish(std::string_view owner, std::string_view repository,
               const std::vector<PublishedRelease>& releases);
  // Requests for the asset's path so far.
  std::size_t Downloads(std::string_view tag, std::string_view name) const;

 private:
  FakeBackend& backend_;
  const std::string api_path_;
};

}  // namespace kelvarin::testing

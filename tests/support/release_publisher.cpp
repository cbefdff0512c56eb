/*
 * Builds releases in memory and turns them into canned answers of the fake backend. MakeRelease
 * derives the checksum text from the builds and signs that same text. Publish then serves each
 * asset at the path AssetPath gives and lists the releases in one JSON document at ListPath.
 * Downloads counts requests through the same AssetPath, so serving and counting agree on the
 * address.
 */
#include "support/release_publisher.hpp"

#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/sha256.hpp"
#include "support/release_signing.hpp"

namespace kelvarin::testing {

namespace {

std::string Sha256Hex(const std::string& bytes) {
  std::istringstream stream(bytes);
  return platform::HexDigest(platform::Sha256OfStream(stream).value());
}

}  // namespace

std::string ChecksumLines(const std::vector<PublishedAsset>& assets) {
  std::string lines;
  for (const PublishedAsset& asset : assets)
    lines += Sha256Hex(asset.bytes) + "  " + asset.name + "\n";
  return lines;
}

PublishedRelease MakeRelease(std::string tag, std::vector<PublishedAsset> builds,
                             const std::optional<std::string>& signing_key_path) {
  PublishedRelease release{.tag = std::move(tag), .assets = std::move(builds)};
  // Computed before anything is appended to the assets, so the file lists the builds but neither
  // itself nor its signature.
  const std::string checksums = ChecksumLines(release.assets);
  release.assets.push_back({"checksums.txt", checksums});
  if (signing_key_path) {
    Result<std::string> signature = SignWithKeyFile(*signing_key_path, checksums);
    // A failed signing does not stop the release: the signature asset then holds "unsigned: " and
    // the reason.
    release.assets.push_back(
        {"checksums.txt.sig",
         signature.ok() ? *signature : "unsigned: " + signature.error().Message()});
  }
  return release;
}

std::string ReleasePublisher::ListPath(std::string_view owner, std::string_view repository) const {
  return api_path_ + "/repos/" + std::string(owner) + "/" + std::string(repository) + "/releases";
}

std::string ReleasePublisher::AssetPath(std::string_view tag, std::string_view name) const {
  return "/release-assets/" + std::string(tag) + "/" + std::string(name);
}

// The listing is set last, after the assets it names, so a client that sees a new release can
// already download from it. Asset paths carry no owner or repository, so two repositories with the
// same tag and asset name share one path.
void ReleasePublisher::Publish(std::string_view owner, std::string_view repository,
                               const std::vector<PublishedRelease>& releases) {
  nlohmann::json listing = nlohmann::json::array();
  for (const PublishedRelease& release : releases) {
    nlohmann::json assets = nlohmann::json::array();
    for (const PublishedAsset& asset : release.assets) {
      const std::string path = AssetPath(release.tag, asset.name);
      backend_.SetAnswer(path, Answer{.status = 200, .body = asset.bytes});
      assets.push_back(
          {{"name", asset.name},
           {"browser_download_url", asset.listed_url.value_or(backend_.RootUrl() + path)}});
    }
    listing.push_back({{"tag_name", release.tag},
                       {"draft", release.draft},
                       {"prerelease", release.prerelease},
                       {"body", release.notes},
                       {"html_url", "https://releases.example/" + release.tag},
                       {"assets", std::move(assets)}});
  }
  backend_.SetAnswer(ListPath(owner, repository), Answer::Json(200, listing.dump()));
}

// Counts just requests to the served path; a download from a listed_url that points elsewhere is
// not included.
std::size_t ReleasePublisher::Downloads(std::string_view tag, std::string_view name) const {
  return backend_.RequestsTo(AssetPath(tag, name)).size();
}

}  // namespace kelvarin::testing

// The release client of the agent's own releases on the source-hosting service (GitHubSource).
// DetectLatest picks the newest release that carries a build for the platform
// (release_selection.hpp), fetches its checksum file and, when the client has a release key,
// refuses the release unless the file's signature ("checksums.txt.sig") verifies, all before
// any build is downloaded. UpdateTo downloads the build beside the target, checks its SHA-256
// against the checksum file as it streams, unpacks the executable and swaps it in
// (sibling_swap.hpp); the target is untouched unless every check passed, and nothing but a
// hidden ".old" stays beside it. Every file act goes through the footprint, so the target's
// folder must be one that other users cannot write to.
//
// Immutable once made; thread-safe. Two updates of the same target must not overlap (the
// updater serialises them).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "footprint/footprint.hpp"
#include "selfupdate/asset_names.hpp"
#include "selfupdate/github_source.hpp"
#include "selfupdate/release_client.hpp"
#include "selfupdate/release_key.hpp"
#include "selfupdate/release_settings.hpp"
#include "selfupdate/sibling_swap.hpp"

namespace kelvarin::selfupdate {

inline constexpr std::string_view kSignatureFileName = "checksums.txt.sig";

struct GitHubReleaseClientSettings {
  std::shared_ptr<const GitHubSource> source;
  std::shared_ptr<footprint::Footprint> footprint;
  // The publisher's key (PEM); empty: releases are not required to be signed.
  std::string release_key_pem = std::string(BuiltInReleaseKey());
};

// Fails when the source or the footprint is missing, or the release key cannot be read.
Result<std::shared_ptr<const ReleaseClient>> NewGitHubReleaseClient(
    GitHubReleaseClientSettings settings);

class GitHubReleaseClient final : public ReleaseClient {
 public:
  GitHubReleaseClient(std::shared_ptr<const GitHubSource> source,
                      std::shared_ptr<footprint::Footprint> footprint,
                      std::optional<ReleaseKey> release_key);

  Result<std::optional<Release>> DetectLatest(const Context& ctx,
                                              const ReleaseQuery& query) const override;
  Status UpdateTo(const Context& ctx, const Release& release,
                  const std::string& target) const override;

 private:
  // The release's checksum file and, with a key, its verified signature.
  Status FetchVerifiedChecksums(const Context& ctx, const ListedRelease& listed,
                                Release& release) const;
  Status VerifySignature(const Release& release) const;
  // The asset in `paths.download`, its digest checked against `expected`.
  Status DownloadChecked(const Context& ctx, const Release& release,
                         const platform::Sha256Digest& expected, const SiblingPaths& paths) const;
  // The executable the downloaded asset holds, in `paths.fresh`.
  Status Unpack(const Release& release, const PlatformAsset& form, const SiblingPaths& paths) const;

  const std::shared_ptr<const GitHubSource> source_;
  const std::shared_ptr<footprint::Footprint> footprint_;
  const std::optional<ReleaseKey> release_key_;
};

}  // namespace kelvarin::selfupdate

/*
 * Builds the factory through which the updater gets its release client, and reads the optional
 * access token. Each call of the factory makes a GitHub source first and then a client on top of
 * it, and stops at the first that fails.
 */
#include "selfupdate/release_source.hpp"

#include "platform/environment.hpp"
#include "selfupdate/github_release_client.hpp"
#include "selfupdate/github_source.hpp"

namespace kelvarin::selfupdate {

std::string AccessTokenFromEnvironment() { return platform::GetEnvOrEmpty(kAccessTokenKey); }

ReleaseClientFactory BuildReleaseSource(std::shared_ptr<const http::Client> client,
                                        std::shared_ptr<footprint::Footprint> footprint,
                                        std::string access_token) {
  return
      [client = std::move(client), footprint = std::move(footprint),
       access_token = std::move(access_token)]() -> Result<std::shared_ptr<const ReleaseClient>> {
        // The captured client, footprint and token are copied, not moved out, so the factory can
        // be called again.
        Result<std::shared_ptr<const GitHubSource>> source =
            GitHubSource::New(client, GitHubSourceSettings{.access_token = access_token});
        if (!source.ok()) return Wrap("failed to create GitHub source", source.error());
        Result<std::shared_ptr<const ReleaseClient>> made = NewGitHubReleaseClient(
            GitHubReleaseClientSettings{.source = *source, .footprint = footprint});
        if (!made.ok()) return Wrap("failed to create updater", made.error());
        return made;
      };
}

}  // namespace kelvarin::selfupdate

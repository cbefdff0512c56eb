// The release API of the source-hosting service the agent is published on: the list of a
// repository's releases and the download of their assets, over the shared HTTP client. An access
// token, when set, goes with the API's requests only (never with asset downloads, which may be
// redirected to other hosts) and appears in nothing returned or logged. Immutable once made;
// thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "http/download_target.hpp"
#include "selfupdate/release_listing.hpp"
#include "selfupdate/release_settings.hpp"

namespace kelvarin::selfupdate {

struct GitHubSourceSettings {
  std::string api_base_url = std::string(BuiltInReleaseApiUrl());
  std::string access_token;  // empty: anonymous requests
};

class GitHubSource {
  struct PrivateTag {};

 public:
  // Fails on a base URL that is no http(s) URL, and on a token that could not travel in a header.
  static Result<std::shared_ptr<const GitHubSource>> New(std::shared_ptr<const http::Client> client,
                                                         GitHubSourceSettings settings);
  GitHubSource(PrivateTag, std::shared_ptr<const http::Client> client, std::string api_base_url,
               std::string access_token);

  bool HasAccessToken() const { return !access_token_.empty(); }

  // The releases of owner/repository as the API lists them.
  Result<std::vector<ListedRelease>> ListReleases(const Context& ctx, std::string_view owner,
                                                  std::string_view repository) const;
  // A small asset (a checksum file, a signature) whole; more than `limit` bytes fail.
  Result<std::string> FetchAsset(const Context& ctx, const std::string& url,
                                 std::size_t limit) const;
  // Streams an asset into `target`.
  Status DownloadAsset(const Context& ctx, const std::string& url,
                       http::DownloadTarget& target) const;

 private:
  Result<std::string> FetchText(const Context& ctx, http::Request request, std::size_t limit) const;

  const std::shared_ptr<const http::Client> client_;
  const std::string api_base_url_;
  const std::string access_token_;
};

}  // namespace kelvarin::selfupdate

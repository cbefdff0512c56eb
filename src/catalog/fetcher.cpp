/*
 * Fetches the query catalogs with one GET and falls back to the last list received. The target is
 * copied under the mutex and the request runs without it, so setters never wait for the network.
 * Only a present list from a successful answer replaces the cache.
 */
#include "catalog/fetcher.hpp"

#include "models/json_codec.hpp"

namespace kelvarin::catalog {

Fetcher::Fetcher(backend::Requester requester, logging::LoggerPtr logger, std::string base_url,
                 std::string catalogs_uri, std::string token)
    : requester_(std::move(requester)),
      logger_(std::move(logger)),
      catalogs_uri_(std::move(catalogs_uri)),
      base_url_(std::move(base_url)),
      token_(std::move(token)) {}

backend::Target Fetcher::CurrentTarget() const {
  std::lock_guard lock(mutex_);
  return backend::Target{base_url_, token_};
}

Result<std::optional<CatalogList>> Fetcher::GetLatestQueryCatalogs() const {
  const backend::Target target = CurrentTarget();
  logger_->Debug()
      .Str("remote", target.base_url + catalogs_uri_)
      .Msg("fetching the query catalogs...");
  // Deliberately not bound to the daemon's context: a fetch under way runs to its end.
  const backend::Exchange exchange =
      requester_.Send(Context::Background(), target, backend::Call{"GET", catalogs_uri_, {}, {}});
  const Result<http::Response>& response = exchange.response;
  if (!response.ok()) return response.error();
  // Parsed before the status is looked at, so an error answer whose body does not parse reports
  // the parse error, not its status text.
  Result<models::QueryCatalogResponse> answer = models::ParseQueryCatalogResponse(response->body);
  if (!answer.ok()) return answer.error();
  if (!response->IsSuccess()) {
    return Error("backend returned error when fetching query catalogs: " +
                 http::StatusText(response->status));
  }
  const auto count = answer->Data ? static_cast<std::int64_t>(answer->Data->size()) : 0;
  logger_->Info()
      .Int("catalog_count", count)
      .Msg("Successfully loaded query catalogs from backend");
  return std::move(answer->Data);
}

Result<std::optional<CatalogList>> Fetcher::GetQueryCatalogs() {
  // Must run before the lock below: it locks the same non-recursive mutex through CurrentTarget.
  Result<std::optional<CatalogList>> latest = GetLatestQueryCatalogs();
  if (!latest.ok()) {
    logger_->Error()
        .Err(latest.error())
        .Msg("failed querying the backend for latest query catalogs. trying cache catalogs...");
  }
  std::lock_guard lock(mutex_);
  // Moved into the cache, so the list is copied once, for the caller.
  if (latest.ok() && latest->has_value()) cached_catalog_ = std::move(**latest);
  // An empty list counts as cached too. With overlapping fetches, this may be a list the other one
  // just stored.
  if (cached_catalog_) return cached_catalog_;

  auto record = logger_->Error();
  if (!latest.ok()) record.Err(latest.error());
  record.Msg("no cached query catalogs present. failing the daemon.");
  if (!latest.ok()) return latest.error();
  // The request succeeded but carried no list, so the result is absent and not an error.
  return std::optional<CatalogList>();
}

// A request already under way keeps the target it copied; the cached list stays.
void Fetcher::SetBaseURL(std::string base_url) {
  std::lock_guard lock(mutex_);
  base_url_ = std::move(base_url);
}

void Fetcher::SetToken(std::string token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

}  // namespace kelvarin::catalog

/*
 * Asks the backend for configuration overrides and applies them to the shared record. The answer
 * passes through a fixed order: status check, parsing, removal of a base URL that may not be used,
 * then the update. A failure before the update returns with the record untouched.
 */
#include "backend/remote_config.hpp"

#include "config/remote_config.hpp"
#include "http/url.hpp"

namespace kelvarin::backend {

namespace {

constexpr char kBaseUrlKey[] = "KELVARIN_API_BASE_URL";

// Drops a remote base URL that may not be used, so that the rest of the answer still applies.
void RefuseUnacceptableBaseUrl(nlohmann::json& overrides, std::string_view current,
                               const logging::Logger* logger) {
  const auto found = overrides.find(kBaseUrlKey);
  if (found == overrides.end() || found->is_null()) return;
  const Status acceptable = RemoteBaseUrlAcceptable(*found, current);
  if (acceptable.ok()) return;
  if (logger) {
    logger->Warn()
        .Err(acceptable.error())
        .Str("current", std::string(current))
        .Msg("remote KELVARIN_API_BASE_URL refused; keeping the current one");
  }
  // With the key gone, the base URL is neither counted nor applied further on.
  overrides.erase(found);
}

}  // namespace

// The type is checked first because get_ref throws on a value that is not a string. The last step
// relies on ParseUrl letting through http and https alone, as it treats whatever is not https as
// http.
Status RemoteBaseUrlAcceptable(const nlohmann::json& candidate, std::string_view current) {
  if (!candidate.is_string()) return Error("not a URL");
  const Result<http::Url> url = http::ParseUrl(candidate.get_ref<const std::string&>());
  if (!url.ok()) return Error("not an absolute http(s) URL");
  if (url->scheme == "https") return {};
  const Result<http::Url> now = http::ParseUrl(current);
  // A current URL that does not parse does not count as http, so the candidate is refused.
  if (now.ok() && now->scheme == "http") return {};
  return Error("an http:// URL may not replace an https:// one");
}

Status FetchRemoteConfig(const Context& ctx, config::SharedConfig& config,
                         const Requester& requester, const std::string& device_token,
                         const logging::Logger* logger) {
  // One snapshot serves both the request and the comparison of base URLs, even if the record
  // changes meanwhile.
  const config::Config current = config.Snapshot();
  const Exchange exchange = requester.Send(ctx, Target{current.KelvarinAPIBaseUrl, device_token},
                                           Call{"GET", current.ConfigsURI, {}, {}});
  const Result<http::Response>& response = exchange.response;
  if (!response.ok()) {
    if (logger) {
      logger->Error()
          .Err(response.error())
          .Str("url", exchange.url)
          .Msg("remote config request failed");
    }
    return Wrap("failed to fetch remote config", response.error());
  }
  if (!response->IsSuccess()) {
    if (logger) {
      logger->Warn()
          .Int("status_code", response->status)
          .Str("url", exchange.url)
          .Msg("remote config request returned unexpected status");
    }
    return Error("remote config request failed with status: " + std::to_string(response->status));
  }
  Result<nlohmann::json> overrides = config::ParseRemoteOverrides(response->body);
  // A parse failure is not logged here, only returned.
  if (!overrides.ok()) return overrides.error();
  RefuseUnacceptableBaseUrl(*overrides, current.KelvarinAPIBaseUrl, logger);
  // Logged before the overrides are applied, so this record does not prove that applying them
  // succeeded.
  if (logger) {
    logger->Info()
        .Int("status_code", response->status)
        .Str("url", exchange.url)
        .Int("overridden_keys", config::CountKnownKeys(*overrides))
        .Msg("fetched remote config");
  }
  // The callback hands its status out through this variable, which is read once Update has
  // returned.
  Status applied;
  config.Update(
      [&](config::Config& record) { applied = config::ApplyRemoteOverrides(record, *overrides); });
  return applied;
}

}  // namespace kelvarin::backend

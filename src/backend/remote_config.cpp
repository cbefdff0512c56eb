#include "backend/remote_config.hpp"

#include "config/remote_config.hpp"

namespace kelvarin::backend {

Status FetchRemoteConfig(const Context& ctx, config::SharedConfig& config,
                         const Requester& requester, const std::string& device_token,
                         const logging::Logger* logger) {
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
  if (!overrides.ok()) return overrides.error();
  if (logger) {
    logger->Info()
        .Int("status_code", response->status)
        .Str("url", exchange.url)
        .Int("overridden_keys", config::CountKnownKeys(*overrides))
        .Msg("fetched remote config");
  }
  Status applied;
  config.Update(
      [&](config::Config& record) { applied = config::ApplyRemoteOverrides(record, *overrides); });
  return applied;
}

}  // namespace kelvarin::backend

// Asks the backend which query catalogs this device runs and keeps the last good answer in
// memory, so collection goes on while the backend is unreachable. Thread-safe: the scheduler and
// a command-triggered run may fetch at the same time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/requester.hpp"
#include "base/error.hpp"
#include "logging/logger.hpp"
#include "models/records.hpp"

namespace kelvarin::catalog {

using CatalogList = std::vector<models::QueryCatalog>;

class Fetcher {
 public:
  Fetcher(backend::Requester requester, logging::LoggerPtr logger, std::string base_url,
          std::string catalogs_uri, std::string token);

  // One request, no cache. An absent list (no `data`) is not an error.
  Result<std::optional<CatalogList>> GetLatestQueryCatalogs() const;
  // The request with the last present list as fallback; absent with no error when neither has one.
  Result<std::optional<CatalogList>> GetQueryCatalogs();

  void SetBaseURL(std::string base_url);
  void SetToken(std::string token);

 private:
  backend::Target CurrentTarget() const;

  const backend::Requester requester_;
  const logging::LoggerPtr logger_;
  const std::string catalogs_uri_;

  mutable std::mutex mutex_;  // guards the fields below
  std::string base_url_;
  std::string token_;
  std::optional<CatalogList> cached_catalog_;
};

}  // namespace kelvarin::catalog

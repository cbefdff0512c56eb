// The real CatalogExecutor: the osquery executor seen through the daemon's interface. Holds
// only the stateless executor, so it is as thread-safe as that one.
#pragma once

#include "daemon/catalog_executor.hpp"
#include "osquery/executor.hpp"

namespace kelvarin::daemon {

class OSQueryCatalogExecutor final : public CatalogExecutor {
 public:
  explicit OSQueryCatalogExecutor(osquery::Executor executor) : executor_(std::move(executor)) {}

  Status ExecuteCatalog(const Context& ctx, const models::QueryCatalog& catalog,
                        fileio::BatchSink& sink) const override;
  Result<std::optional<models::SystemIdentifier>> GetSystemInfo(const Context& ctx) const override;

 private:
  const osquery::Executor executor_;
};

}  // namespace kelvarin::daemon

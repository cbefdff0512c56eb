/*
 * Passes both calls on unchanged to the osquery executor, including its errors, so that the daemon
 * depends only on its own interface.
 */
#include "daemon/osquery_catalog_executor.hpp"

namespace kelvarin::daemon {

Status OSQueryCatalogExecutor::ExecuteCatalog(const Context& ctx,
                                              const models::QueryCatalog& catalog,
                                              fileio::BatchSink& sink) const {
  return executor_.ExecuteCatalog(ctx, catalog, sink);
}

Result<std::optional<models::SystemIdentifier>> OSQueryCatalogExecutor::GetSystemInfo(
    const Context& ctx) const {
  return executor_.GetSystemInfo(ctx);
}

}  // namespace kelvarin::daemon

#include "daemon/osquery_catalog_executor.hpp"

namespace kelvarin::daemon {

Result<std::optional<models::QueryResultBatch>> OSQueryCatalogExecutor::ExecuteCatalog(
    const Context& ctx, const models::QueryCatalog& catalog) const {
  return executor_.ExecuteCatalog(ctx, catalog);
}

Result<std::optional<models::SystemIdentifier>> OSQueryCatalogExecutor::GetSystemInfo(
    const Context& ctx) const {
  return executor_.GetSystemInfo(ctx);
}

}  // namespace kelvarin::daemon

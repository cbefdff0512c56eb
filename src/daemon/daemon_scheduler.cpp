// The catalog scheduler: at every tick, run the catalogs that are due, one after the other.
#include "daemon/daemon.hpp"

namespace kelvarin::daemon {

void Daemon::runScheduler(const Context& ctx, Ticker& ticker) {
  LastRunTable table;
  while (ticker.Wait(ctx)) schedulerTick(ctx, table);
}

void Daemon::schedulerTick(const Context& ctx, LastRunTable& table) {
  if (!ingestEnabled()) {
    Logger()->Debug().Msg("ingestion disabled; skipping scheduled catalog execution");
    return;
  }
  auto catalogs = fetcher_->GetQueryCatalogs();
  if (!catalogs.ok()) {
    Logger()->Error().Err(catalogs.error()).Msg("Failed to get query catalogs");
    return;
  }
  if (!catalogs->has_value()) return;  // no list and no error: nothing to run
  for (const models::QueryCatalog& catalog : **catalogs) runIfDue(ctx, catalog, table);
}

void Daemon::runIfDue(const Context& ctx, const models::QueryCatalog& catalog,
                      LastRunTable& table) {
  const logging::LoggerPtr logger = Logger();
  logger->Debug()
      .Int("query_interval", catalog.ScheduleIntervalMinutes)
      .Msg("running query catalog...");
  if (!table.IsDue(catalog.CatalogName, catalog.ScheduleIntervalMinutes, clock_->Now())) return;
  logger->Info()
      .Str("catalog", catalog.CatalogName)
      .Int("interval_minutes", catalog.ScheduleIntervalMinutes)
      .Msg("Catalog execution is due");
  if (Status ran = ExecuteCatalog(ctx, "", catalog); !ran.ok()) {
    // The table is left alone, so the catalog is due again at the next tick.
    logger->Error()
        .Err(ran.error())
        .Str("catalog", catalog.CatalogName)
        .Msg("Failed to execute catalog");
    return;
  }
  table.RecordRun(catalog.CatalogName, clock_->Now());
}

}  // namespace kelvarin::daemon

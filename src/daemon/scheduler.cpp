/*
 * Decides at each tick which catalogs to run and runs them in list order. Step leaves early when
 * ingestion is off or no list is available; otherwise it corrects last runs lying in the future,
 * passes each catalog to RunIfDue and then calls the hook if one ran. table_ holds the state
 * behind these decisions, and Keep saves it after each change.
 */
#include "daemon/scheduler.hpp"

#include <utility>

namespace kelvarin::daemon {

// The initializer of table_ uses store_ and logger_, so it must stay declared after both.
Scheduler::Scheduler(Collector& collector, Clock& clock, LoggerSource logger,
                     std::function<void()> after_runs, std::shared_ptr<const ScheduleStore> store)
    : collector_(collector),
      clock_(clock),
      logger_(std::move(logger)),
      after_runs_(std::move(after_runs)),
      store_(std::move(store)),
      table_(store_ ? store_->Load(*logger_()) : LastRunTable::Runs()) {}

void Scheduler::Run(const Context& ctx, Ticker& ticker) {
  while (ticker.Wait(ctx)) Step(ctx);
}

void Scheduler::Step(const Context& ctx) {
  if (!collector_.IngestEnabled()) {
    logger_()->Debug().Msg("ingestion disabled; skipping scheduled catalog execution");
    return;
  }
  auto catalogs = collector_.GetQueryCatalogs();
  if (!catalogs.ok()) {
    logger_()->Error().Err(catalogs.error()).Msg("Failed to get query catalogs");
    return;
  }
  if (!catalogs->has_value()) return;  // no list and no error: nothing to run
  // Without this, a run recorded at noon and a clock set back 24 hours would hold an hourly
  // catalog for 25 hours instead of one.
  if (table_.MoveFutureRunsTo(clock_.WallNow())) {
    logger_()->Warn().Msg("the clock was set back; catalogs are due one interval from now");
    Keep();
  }
  bool ran = false;
  // RunIfDue stands left of ||; the other way round, the first catalog that ran would
  // short-circuit the rest.
  for (const models::QueryCatalog& catalog : **catalogs) ran = RunIfDue(ctx, catalog) || ran;
  if (ran && after_runs_) after_runs_();
}

bool Scheduler::RunIfDue(const Context& ctx, const models::QueryCatalog& catalog) {
  const logging::LoggerPtr logger = logger_();
  logger->Debug()
      .Int("query_interval", catalog.ScheduleIntervalMinutes)
      .Msg("running query catalog...");
  if (!table_.IsDue(catalog.CatalogName, catalog.ScheduleIntervalMinutes, clock_.WallNow())) {
    return false;
  }
  logger->Info()
      .Str("catalog", catalog.CatalogName)
      .Int("interval_minutes", catalog.ScheduleIntervalMinutes)
      .Msg("Catalog execution is due");
  if (Status ran = collector_.ExecuteCatalog(ctx, "", catalog); !ran.ok()) {
    // The table is left alone, so the catalog is due again at the next tick.
    if (ctx.Done()) return true;  // a stop, not a failure; the collector has said so
    logger->Error()
        .Err(ran.error())
        .Str("catalog", catalog.CatalogName)
        .Msg("Failed to execute catalog");
    // A failed try still counts as a run for Step, so the hook is called.
    return true;
  }
  table_.RecordRun(catalog.CatalogName, clock_.WallNow());
  // Saved after each catalog rather than once per step, so a process that ends midway through the
  // list keeps the runs already finished.
  Keep();
  return true;
}

void Scheduler::Keep() const {
  // A failed save is only logged; the table in memory still governs this process.
  if (!store_) return;
  if (Status saved = store_->Save(table_.LastRuns()); !saved.ok())
    logger_()->Warn().Err(saved.error()).Msg("schedule not kept; a restart runs every catalog");
}

}  // namespace kelvarin::daemon

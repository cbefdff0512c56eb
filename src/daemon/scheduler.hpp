// The catalog scheduler. Step runs, one after the other, the catalogs due at that instant: never
// run, or at least their interval since their last successful run; a failed run stays due.
// Run repeats Step at every tick until the context fires. With a store, the last runs are read
// from it at construction and written to it after each successful run, so that they outlive the
// process. One thread drives a Scheduler.
#pragma once

#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "daemon/collector.hpp"
#include "daemon/last_run_table.hpp"
#include "daemon/schedule_store.hpp"
#include "platform/memory.hpp"

namespace kelvarin::daemon {

class Scheduler {
 public:
  // `after_runs` (may be empty) is called once at the end of every step that ran a catalog; by
  // default what the runs freed goes back to the system rather than staying resident till the
  // next step.
  Scheduler(Collector& collector, Clock& clock, LoggerSource logger,
            std::function<void()> after_runs = platform::ReturnFreeMemory,
            std::shared_ptr<const ScheduleStore> store = nullptr);

  void Step(const Context& ctx);
  void Run(const Context& ctx, Ticker& ticker);

 private:
  // Whether the catalog was run (or tried).
  bool RunIfDue(const Context& ctx, const models::QueryCatalog& catalog);
  // Writes the table to the store, if any; a failure is logged.
  void Keep() const;

  Collector& collector_;
  Clock& clock_;
  const LoggerSource logger_;
  const std::function<void()> after_runs_;
  const std::shared_ptr<const ScheduleStore> store_;
  LastRunTable table_;
};

}  // namespace kelvarin::daemon

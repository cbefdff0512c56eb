// The catalog scheduler. Step runs, one after the other, the catalogs due at that instant: never
// run, or at least their interval since their last successful run; a failed run stays due.
// Run repeats Step at every tick until the context fires. One thread drives a Scheduler.
#pragma once

#include "base/clock.hpp"
#include "base/context.hpp"
#include "daemon/collector.hpp"
#include "daemon/last_run_table.hpp"

namespace kelvarin::daemon {

class Scheduler {
 public:
  Scheduler(Collector& collector, Clock& clock, LoggerSource logger);

  void Step(const Context& ctx);
  void Run(const Context& ctx, Ticker& ticker);

 private:
  void RunIfDue(const Context& ctx, const models::QueryCatalog& catalog);

  Collector& collector_;
  Clock& clock_;
  const LoggerSource logger_;
  LastRunTable table_;
};

}  // namespace kelvarin::daemon

// The scheduler's last-run table kept in the agent home across restarts ("schedule.json": each
// catalog's last successful run in seconds since the epoch), so that a service restarted every
// hour still runs a daily catalog daily. Written whole and atomically after every change. A file
// that cannot be read or understood is taken as empty, as on a first start: every catalog is due.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "daemon/last_run_table.hpp"
#include "footprint/footprint.hpp"
#include "footprint/record_file.hpp"
#include "logging/logger.hpp"

namespace kelvarin::daemon {

inline constexpr std::string_view kScheduleFileName = "schedule.json";

class ScheduleStore {
 public:
  explicit ScheduleStore(std::shared_ptr<footprint::Footprint> footprint);

  // The stored runs; nothing when there is no file, and a warning when it is not usable.
  LastRunTable::Runs Load(const logging::Logger& logger) const;
  Status Save(const LastRunTable::Runs& runs) const;

 private:
  Result<LastRunTable::Runs> Read() const;

  const footprint::RecordFile file_;
};

}  // namespace kelvarin::daemon

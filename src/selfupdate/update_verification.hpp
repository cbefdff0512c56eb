// The restart that proves an update: the service is restarted onto the new executable, and the
// new daemon has kHealthWait to leave its health mark. When it does, the replaced executable kept
// beside it is removed and the update record cleared. When the restart fails, the service stops
// or no mark comes, the service is stopped, the kept executable put back and the service started
// again; the record then says why, for the daemon that comes up to tell the backend, and the
// error reads "update to X rolled back: <why>".
#pragma once

#include <chrono>
#include <memory>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "footprint/footprint.hpp"
#include "logging/logger.hpp"
#include "selfupdate/update_record.hpp"
#include "service/manager.hpp"

namespace kelvarin::selfupdate {

inline constexpr std::chrono::seconds kHealthWait{120};
inline constexpr std::chrono::seconds kHealthPoll{1};

struct VerificationTargets {
  service::Manager& manager;
  std::shared_ptr<footprint::Footprint> footprint;  // the agent home and the executables
  Clock& clock;
  const logging::Logger& logger;
  // Starts the removal of a kept executable that is still running; empty: the platform's.
  footprint::DetachedStarter start_detached;
};

// `update` is the record's pending update. A wait cut short by ctx leaves the update pending
// and unproved, without rolling it back.
Status RestartAndVerify(const Context& ctx, const VerificationTargets& targets,
                        const PendingUpdate& update);

}  // namespace kelvarin::selfupdate

// The daemon's side of self-update: the automatic schedule (a first check five minutes after
// the start, then one per interval, each applying a newer release and restarting the service)
// and the two on-demand entries the backend's `agent-update` command uses, which apply even when
// the schedule is off. Runs on the caller's thread; the entries may be called from any thread.
#pragma once

#include <chrono>
#include <memory>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "logging/logger.hpp"
#include "selfupdate/updater.hpp"

namespace kelvarin::selfupdate {

inline constexpr std::chrono::minutes kFirstCheckDelay{5};

class Checker {
 public:
  // `interval` is the checked period between scheduled checks.
  Checker(std::shared_ptr<Updater> updater, logging::LoggerPtr logger,
          std::shared_ptr<kelvarin::Clock> clock, Clock::Duration interval);

  // Runs the schedule until ctx fires; returns at once when it is off or the build never
  // updates. A failed pass is logged and the schedule goes on.
  void StartPeriodicCheck(const Context& ctx);
  UpdateOutcome CheckNow(const Context& ctx) const;
  // `restart` false: the executable is replaced and the caller restarts the service, which
  // verifies the update as the updater's own restart would.
  UpdateOutcome UpdateNow(const Context& ctx, bool restart);

 private:
  void CheckAndUpdate(const Context& ctx);

  const std::shared_ptr<Updater> updater_;
  const logging::LoggerPtr logger_;
  const std::shared_ptr<kelvarin::Clock> clock_;
  const Clock::Duration interval_;
};

}  // namespace kelvarin::selfupdate

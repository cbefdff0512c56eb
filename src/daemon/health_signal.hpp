// The daemon's sign of health for a restart that verifies an update: once every stage has started
// and the backend has answered once, in whichever order, the health marker names this daemon's
// version and boot id. Written once per daemon. Thread-safe.
#pragma once

#include <atomic>
#include <memory>

#include "daemon/collector.hpp"
#include "selfupdate/health_marker.hpp"

namespace kelvarin::daemon {

class HealthSignal {
 public:
  HealthSignal(std::shared_ptr<footprint::Footprint> footprint, selfupdate::HealthMark mark,
               LoggerSource logger);

  void StagesStarted();
  void BackendReached();

 private:
  void WriteOnceBothHappened();

  selfupdate::HealthMarker marker_;
  const selfupdate::HealthMark mark_;
  const LoggerSource logger_;
  std::atomic<bool> started_{false};
  std::atomic<bool> reached_{false};
  std::atomic<bool> written_{false};
};

}  // namespace kelvarin::daemon

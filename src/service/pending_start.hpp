// A service start between the moment the service manager is connected and the moment the daemon
// is handed over, or the start has failed. The start-up checks (configuration, token, osquery,
// the backend's first answers) run on another thread meanwhile; Wait reports START_PENDING with a
// checkpoint that rises every kStartCheckpointInterval, so a slow backend does not make the
// manager give up on a start that is still going.
// Thread-safe: Wait runs on the service's thread, HandOver and Fail on any other.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "service/collector_service.hpp"

namespace kelvarin::service {

inline constexpr std::chrono::seconds kStartCheckpointInterval{2};
inline constexpr std::chrono::seconds kStartWaitHint{10};

// The service-specific exit code of a start whose checks failed (a failed daemon ends with 1).
inline constexpr std::uint32_t kExitStartFailed = 2;

class PendingStart {
 public:
  explicit PendingStart(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  // What ended the wait: the service to run, or how the start ended without one.
  struct Outcome {
    CollectorService* service = nullptr;
    ServiceExit exit;
  };
  Outcome Wait(const std::function<void(const StatusReport&)>& send);

  // The start-up checks passed: the service runs `service` (which outlives the service's thread).
  void HandOver(CollectorService& service);
  // The start ends with `exit`; the first of HandOver and Fail counts.
  void Fail(ServiceExit exit);

 private:
  void Decide(Outcome outcome);

  const std::shared_ptr<Clock> clock_;
  const Context decided_ = Context::Background().WithCancel();
  std::mutex mutex_;  // guards outcome_
  std::optional<Outcome> outcome_;
};

}  // namespace kelvarin::service

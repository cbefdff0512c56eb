// The service's side of the conversation with the system's service manager, free of any system
// call so it can be driven by tests: Execute reports the service's states, runs the daemon on a
// thread of its own and turns stop and shutdown requests into cancellation of the daemon. The
// runner of each platform feeds it control requests and sends its status reports.
//
// Stopping reports STOP_PENDING with a rising checkpoint while the cancelled daemon winds down,
// for at most kStopGracePeriod, so a result file or upload in progress is not cut off.
//
// Thread-safety: Events() may be used from any thread (the system's control-handler thread);
// Execute runs on one thread. The daemon thread is owned and joined by the destructor, so the
// object must outlive it: destroy it only once DaemonStillRunning() is false, or end the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "logging/logger.hpp"
#include "service/scm.hpp"

namespace kelvarin::service {

// Runs the collection daemon until its context fires.
using DaemonRunner = std::function<Status(const Context&)>;

inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;

inline constexpr std::chrono::seconds kStopGracePeriod{20};
inline constexpr std::chrono::seconds kStopCheckpointInterval{2};
inline constexpr std::chrono::seconds kStopWaitHint{5};

struct StatusReport {
  ServiceState state = ServiceState::kStartPending;
  bool accepts_stop = false;  // stop and shutdown
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint_ms = 0;

  bool operator==(const StatusReport&) const = default;
};

struct ControlRequest {
  std::uint32_t code = 0;
  StatusReport current;  // the status last reported, for interrogation
};

// How the service ended: service_specific with code 1 becomes ERROR_SERVICE_SPECIFIC_ERROR.
struct ServiceExit {
  bool service_specific = false;
  std::uint32_t code = 0;

  bool operator==(const ServiceExit&) const = default;
};

class CollectorService {
 public:
  CollectorService(DaemonRunner daemon_start, logging::LoggerPtr logger,
                   std::shared_ptr<Clock> clock);
  ~CollectorService();
  CollectorService(const CollectorService&) = delete;
  CollectorService& operator=(const CollectorService&) = delete;

  // Queues a control request from the system; never blocks for long.
  void Control(ControlRequest request);
  ServiceExit Execute(const std::function<void(const StatusReport&)>& send);
  bool DaemonStillRunning() const { return daemon_started_.load() && !daemon_ended_.Done(); }

 private:
  using Event = std::variant<ControlRequest, Status>;
  void Push(Event event);
  Event Pop();
  void StartDaemon(const Context& ctx);
  void WaitForDaemonToWindDown(const std::function<void(const StatusReport&)>& send);

  const DaemonRunner daemon_start_;
  const logging::LoggerPtr logger_;
  const std::shared_ptr<Clock> clock_;
  const Context daemon_ended_ = Context::Background();  // fired by the daemon thread at its end

  std::mutex mutex_;  // guards events_
  std::condition_variable event_arrived_;
  std::deque<Event> events_;
  std::atomic<bool> daemon_started_{false};
  std::thread daemon_;
};

}  // namespace kelvarin::service

// The service restart a command orders: after a short pause (so the command's outcome is
// reported first), the restart operation is called on a thread this object owns. One restart at
// a time: a second order while one is pending is ignored, since both would do the same. The
// pause ends early, without a restart, when the order's context fires or the owner stops the
// scheduler (Stop, or the destructor), which also waits for the thread.
// Thread-safe: Schedule may be called from any thread; Stop from the owner.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "daemon/collector.hpp"

namespace kelvarin::daemon {

inline constexpr std::chrono::seconds kRestartPause{3};

// Restarts the named service; the default asks the service manager.
using ServiceRestarter = std::function<Status(const std::string& service_name)>;
// Told why an ordered restart could not be done.
using RestartFailureSink = std::function<void(const Error& reason)>;

class RestartScheduler {
 public:
  RestartScheduler(Clock& clock, std::string service_name, ServiceRestarter restart,
                   LoggerSource logger, RestartFailureSink on_failure = {});
  ~RestartScheduler();
  RestartScheduler(const RestartScheduler&) = delete;
  RestartScheduler& operator=(const RestartScheduler&) = delete;

  // scheduleRestart on a thread of its own: pause, then restart; a failure is logged and handed
  // to the failure sink.
  void Schedule(const Context& ctx);
  // Cancels a pending pause and waits for the thread. Later orders are still taken.
  void Stop();

 private:
  void Run(const Context& ctx);

  Clock& clock_;
  const std::string service_name_;
  const ServiceRestarter restart_;
  const LoggerSource logger_;
  const RestartFailureSink on_failure_;

  std::mutex mutex_;  // guards the members below
  bool pending_ = false;
  Context pause_ = Context::Background();  // the pending order's, cancelled by Stop
  std::thread thread_;
};

}  // namespace kelvarin::daemon

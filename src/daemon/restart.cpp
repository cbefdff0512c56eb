/*
 * Carries out an ordered restart on a background thread. Schedule takes the single slot marked by
 * pending_ and starts Run, which sleeps, calls the restart operation and frees the slot; Stop
 * cancels the sleep and joins. mutex_ is not held during the sleep or the restart.
 */
#include "daemon/restart.hpp"

#include <utility>

namespace kelvarin::daemon {

RestartScheduler::RestartScheduler(Clock& clock, std::string service_name, ServiceRestarter restart,
                                   LoggerSource logger, RestartFailureSink on_failure)
    : clock_(clock),
      service_name_(std::move(service_name)),
      restart_(std::move(restart)),
      logger_(std::move(logger)),
      on_failure_(std::move(on_failure)) {}

RestartScheduler::~RestartScheduler() { Stop(); }

void RestartScheduler::Schedule(const Context& ctx) {
  std::lock_guard lock(mutex_);
  // Run clears pending_ as its last step under mutex_, so past this check an older thread no
  // longer needs the lock and can be joined while it is held.
  if (pending_) return;
  pending_ = true;
  // A thread of an earlier restart that was cancelled has ended; reap it first.
  if (thread_.joinable()) thread_.join();
  pause_ = ctx.WithCancel();
  thread_ = std::thread([this, pause = pause_] { Run(pause); });
}

void RestartScheduler::Run(const Context& ctx) {
  if (clock_.SleepFor(ctx, kRestartPause)) {
    if (Status restarted = restart_(service_name_); !restarted.ok()) {
      // Kept first: whoever reads the log record finds the failure kept.
      if (on_failure_) on_failure_(restarted.error());
      logger_()
          ->Error()
          .Err(restarted.error())
          .Str("service", service_name_)
          .Msg("Failed to restart service");
    }
  }
  std::lock_guard lock(mutex_);
  pending_ = false;
}

void RestartScheduler::Stop() {
  std::thread finished;
  {
    std::lock_guard lock(mutex_);
    pause_.Cancel();
    // Joined only after the lock is released: Run takes mutex_ at its end, so joining under it
    // would deadlock.
    finished = std::move(thread_);
  }
  if (finished.joinable()) finished.join();
}

}  // namespace kelvarin::daemon

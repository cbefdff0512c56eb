/*
 * Lets one thread keep reporting a pending start until another decides how it ends.
 */
#include "service/pending_start.hpp"

namespace kelvarin::service {

PendingStart::Outcome PendingStart::Wait(const std::function<void(const StatusReport&)>& send) {
  StatusReport pending{
      ServiceState::kStartPending, false, 1,
      static_cast<std::uint32_t>(std::chrono::milliseconds(kStartWaitHint).count())};
  send(pending);
  // Cancelling decided_ cuts the sleep short and ends the loop without another report.
  while (clock_->SleepFor(decided_, kStartCheckpointInterval)) {
    ++pending.checkpoint;
    send(pending);
  }
  const std::lock_guard lock(mutex_);
  return *outcome_;
}

void PendingStart::HandOver(CollectorService& service) { Decide({&service, {}}); }

void PendingStart::Fail(ServiceExit exit) { Decide({nullptr, exit}); }

void PendingStart::Decide(Outcome outcome) {
  {
    const std::lock_guard lock(mutex_);
    if (outcome_) return;
    outcome_ = outcome;
  }
  // Cancelled only after the outcome is stored, so Wait never wakes to an empty optional.
  decided_.Cancel();
}

}  // namespace kelvarin::service

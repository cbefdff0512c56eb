#include "service/collector_service.hpp"

#include <algorithm>

#include "service/unexpected_controls.hpp"

namespace kelvarin::service {

namespace {

std::uint32_t Milliseconds(Clock::Duration duration) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace

CollectorService::CollectorService(DaemonRunner daemon_start, logging::LoggerPtr logger,
                                   std::shared_ptr<Clock> clock)
    : daemon_start_(std::move(daemon_start)),
      logger_(std::move(logger)),
      clock_(std::move(clock)) {}

CollectorService::~CollectorService() {
  if (daemon_.joinable()) daemon_.join();
}

void CollectorService::Control(ControlRequest request) { Push(request); }

void CollectorService::Push(Event event) {
  {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  event_arrived_.notify_one();
}

CollectorService::Event CollectorService::Pop() {
  std::unique_lock lock(mutex_);
  event_arrived_.wait(lock, [this] { return !events_.empty(); });
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void CollectorService::StartDaemon(const Context& ctx) {
  daemon_started_.store(true);
  daemon_ = std::thread([this, ctx] {
    Status result = daemon_start_(ctx);
    Push(std::move(result));
    daemon_ended_.Cancel();
  });
}

void CollectorService::WaitForDaemonToWindDown(
    const std::function<void(const StatusReport&)>& send) {
  const Clock::TimePoint deadline = clock_->Now() + kStopGracePeriod;
  StatusReport pending{ServiceState::kStopPending, false, 1, Milliseconds(kStopWaitHint)};
  send(pending);
  while (clock_->Now() < deadline) {
    const Clock::TimePoint next = std::min(clock_->Now() + kStopCheckpointInterval, deadline);
    if (!clock_->SleepUntil(daemon_ended_, next)) return;
    ++pending.checkpoint;
    send(pending);
  }
  if (!daemon_ended_.Done()) {
    logger_->Warn()
        .Int("grace_seconds", kStopGracePeriod.count())
        .Msg("daemon did not stop in time; stopping the service anyway");
  }
}

ServiceExit CollectorService::Execute(const std::function<void(const StatusReport&)>& send) {
  send({ServiceState::kStartPending, false, 0, 0});
  const Context ctx = Context::Background();
  StartDaemon(ctx);
  send({ServiceState::kRunning, true, 0, 0});
  UnexpectedControls unexpected(*logger_, *clock_);
  for (;;) {
    Event event = Pop();
    if (Status* result = std::get_if<Status>(&event)) {
      ctx.Cancel();
      unexpected.Flush();
      if (result->ok()) return {};
      logger_->Error().Err(result->error()).Msg("daemon error");
      return {true, 1};
    }
    const ControlRequest& request = std::get<ControlRequest>(event);
    switch (request.code) {
      case kControlInterrogate:
        send(request.current);
        break;
      case kControlStop:
      case kControlShutdown:
        unexpected.Flush();
        logger_->Info().Msg("received stop/shutdown command from SCM");
        ctx.Cancel();
        WaitForDaemonToWindDown(send);
        return {};
      default:
        unexpected.Note(request.code);
        break;
    }
  }
}

}  // namespace kelvarin::service

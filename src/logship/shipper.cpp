#include "logship/shipper.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "logship/endpoint.hpp"

namespace kelvarin::logship {

namespace {

constexpr std::string_view kComplaintPrefix = "[log-shipper] ";

}  // namespace

Shipper::Shipper(ShipperSeams seams)
    : clock_(seams.clock ? std::move(seams.clock) : std::make_shared<SystemClock>()),
      complain_(seams.complain ? std::move(seams.complain)
                               : std::function<void(std::string_view)>(logging::WriteToStderr)) {}

Shipper::~Shipper() { Stop(); }

void Shipper::Stop() {
  std::lock_guard lock(start_mutex_);
  stopped_ = true;
  stop_.Cancel();
  if (thread_.joinable()) thread_.join();
}

void Shipper::Configure(const ShipperConfig& config) {
  Target target;
  target.token = config.Token;
  target.client = config.HTTPClient;
  if (!config.BaseURL.empty()) {
    target.url =
        EndpointURL(config.BaseURL, {config.Env, config.Host, config.AppName, config.AgentVersion});
  }
  {
    std::lock_guard lock(settings_mutex_);
    target_ = std::move(target);
    enabled_.store(config.Enabled && !config.BaseURL.empty());
  }
  std::lock_guard lock(start_mutex_);
  StartTaskLocked();
}

Status Shipper::Write(std::string_view line) {
  if (!enabled_.load(std::memory_order_relaxed)) return {};
  // Copied and, when the queue is full, the oldest line freed outside the lock: logging threads
  // wait for each other no longer than a swap takes.
  std::string copy(line);
  std::optional<Context> wake;
  {
    std::lock_guard lock(queue_mutex_);
    copy = queue_.Push(std::move(copy));
    // Only the line that ends the task's idle wait, or fills a batch, wakes it.
    if (queue_.size() == 1 || queue_.size() == kBatchSize) wake = wake_;
  }
  if (wake) wake->Cancel();
  return {};
}

void Shipper::Start(const Context& ctx) {
  std::lock_guard lock(start_mutex_);
  if (started_) return;
  started_ = true;
  stop_ = ctx.WithCancel();
  StartTaskLocked();
}

// The task runs only while shipping is on: a shipper that never ships never wakes. A context
// that fired before the task began still gets its final flush.
void Shipper::StartTaskLocked() {
  if (!started_ || stopped_ || thread_.joinable() || !enabled_.load()) return;
  thread_ = std::thread([this, stop = stop_] { Loop(stop); });
}

Shipper::Target Shipper::CurrentTarget() const {
  std::lock_guard lock(settings_mutex_);
  return target_;
}

std::vector<std::string> Shipper::Take(std::size_t most) {
  std::vector<std::string> lines;
  std::lock_guard lock(queue_mutex_);
  lines.reserve(std::min(most, queue_.size()));
  queue_.TakeOldest(most, lines);
  return lines;
}

Shipper::Work Shipper::WaitForWork(const Context& ctx, Clock::TimePoint& next_tick) {
  // Once ctx has fired, what is left goes in the final flush, not in batches that would fail.
  if (ctx.Done()) return Work::kStop;
  const Context wake = ctx.WithCancel();
  std::size_t queued = 0;
  {
    std::lock_guard lock(queue_mutex_);
    wake_ = wake;
    queued = queue_.size();
  }
  if (queued >= kBatchSize) return Work::kFullBatch;
  if (queued == 0) {
    // Nothing to send: no tick until a line arrives, and the next post one tick after it.
    wake.Wait();
    if (ctx.Done()) return Work::kStop;
    next_tick = clock_->Now() + kTick;
    return Work::kNone;
  }
  clock_->SleepUntil(wake, next_tick);
  if (ctx.Done()) return Work::kStop;
  if (clock_->Now() < next_tick) return Work::kFullBatch;
  while (next_tick <= clock_->Now()) next_tick += kTick;
  return Work::kTick;
}

void Shipper::Loop(const Context& ctx) {
  Clock::TimePoint next_tick = clock_->Now() + kTick;
  for (;;) {
    const Work work = WaitForWork(ctx, next_tick);
    if (work == Work::kStop) break;
    if (work == Work::kTick) {
      // Everything waiting goes, in batches.
      PostInBatches(ctx, Take(kQueueCapacity));
    } else if (work == Work::kFullBatch) {
      Post(ctx, Take(kBatchSize));
    }
  }
  // Final flush on a context of its own: the daemon's has fired already.
  const Context flush = Context::Background().WithTimeout(kFinalFlushTimeout);
  Post(flush, Take(kQueueCapacity));
}

void Shipper::PostInBatches(const Context& ctx, std::vector<std::string> lines) {
  for (std::size_t start = 0; start < lines.size(); start += kBatchSize) {
    const std::size_t end = std::min(lines.size(), start + kBatchSize);
    Post(ctx, std::vector<std::string>(std::make_move_iterator(lines.begin() + start),
                                       std::make_move_iterator(lines.begin() + end)));
  }
}

void Shipper::Post(const Context& ctx, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  const Target target = CurrentTarget();
  if (target.url.empty() || !target.client) return;
  http::Request request{
      "POST",
      target.url,
      {{"Authorization", "Bearer " + target.token}, {"Content-Type", "application/stream+json"}},
      ""};
  for (const std::string& line : lines) request.body += line;
  const Result<http::Response> response = target.client->Do(ctx, std::move(request));
  if (!response.ok()) {
    complain_(std::string(kComplaintPrefix) + "post failed: " + response.error().Message() + "\n");
  } else if (!response->IsSuccess()) {
    complain_(std::string(kComplaintPrefix) + "post rejected: status " +
              std::to_string(response->status) + "\n");
  }
}

}  // namespace kelvarin::logship

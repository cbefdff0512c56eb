// Ships the agent's own log records to the log-ingestion endpoint. The shipper is one of the
// logger's extra writers: Write copies each JSON line into a bounded queue (5000 lines; when
// full the oldest line goes) and never waits for the network. Once started, and only while
// shipping is on, a task of its own posts the queued lines in batches: at once when 500 are
// waiting, else at every 5-second tick while lines arrive (the first tick 5 seconds after the
// first line; with nothing queued the task sleeps until a line comes), and a final flush
// (bounded to 5 seconds) when its context fires. A failed post costs its batch
// and one line on standard error, never a log record, so a failing endpoint cannot feed itself.
//
// Ownership: owns its queue and its task (the destructor stops and joins it); shares the HTTP
// client it is configured with. Thread-safe: Write from any thread; Configure at any time, also
// while the task runs (each post uses the settings of its moment); Start once takes effect.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/brief_lock_mutex.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "logging/writer.hpp"
#include "logship/line_ring.hpp"

namespace kelvarin::logship {

inline constexpr std::size_t kQueueCapacity = 5000;
inline constexpr std::size_t kBatchSize = 500;
inline constexpr std::chrono::seconds kTick{5};
inline constexpr std::chrono::seconds kFinalFlushTimeout{5};

struct ShipperConfig {
  std::string AppName;
  bool Enabled = false;
  std::string BaseURL;  // empty: nothing is shipped
  std::string Token;    // the device token
  std::string Host;
  std::string Env;
  std::string AgentVersion;
  std::shared_ptr<const http::Client> HTTPClient;
};

// Test seams; empty members mean the real ones.
struct ShipperSeams {
  std::shared_ptr<Clock> clock;                    // the system clock (ticks)
  std::function<void(std::string_view)> complain;  // one line to standard error
};

class Shipper final : public logging::Writer {
 public:
  explicit Shipper(ShipperSeams seams = {});
  ~Shipper() override;
  Shipper(const Shipper&) = delete;
  Shipper& operator=(const Shipper&) = delete;

  void Configure(const ShipperConfig& config);
  // Queues a copy of the line while enabled; drops it otherwise. Always succeeds.
  Status Write(std::string_view line) override;
  // Lets the posting task run from the first call on, while shipping is on (Configure may turn
  // it on later); it ends when ctx fires (or the shipper is destroyed), after the final flush.
  void Start(const Context& ctx);
  // Ends the task as its context firing would, and waits for the final flush. Idempotent.
  void Stop();

 private:
  struct Target {
    std::string url;
    std::string token;
    std::shared_ptr<const http::Client> client;
  };

  enum class Work { kNone, kTick, kFullBatch, kStop };

  void StartTaskLocked();
  void Loop(const Context& ctx);
  // Waits for the next tick, a full batch or, with nothing queued, the first line.
  Work WaitForWork(const Context& ctx, Clock::TimePoint& next_tick);
  std::vector<std::string> Take(std::size_t most);
  void PostInBatches(const Context& ctx, std::vector<std::string> lines);
  void Post(const Context& ctx, const std::vector<std::string>& lines);
  Target CurrentTarget() const;

  const std::shared_ptr<Clock> clock_;
  const std::function<void(std::string_view)> complain_;

  std::atomic<bool> enabled_{false};
  mutable std::mutex settings_mutex_;  // guards target_
  Target target_;

  BriefLockMutex queue_mutex_;  // guards queue_ and wake_; taken by every log record
  LineRing queue_{kQueueCapacity};
  Context wake_ = Context::Background();  // cancelled by the first line and by a full batch

  std::mutex start_mutex_;  // guards started_, stopped_, stop_ and thread_
  bool started_ = false;
  bool stopped_ = false;
  Context stop_ = Context::Background();
  std::thread thread_;
};

}  // namespace kelvarin::logship

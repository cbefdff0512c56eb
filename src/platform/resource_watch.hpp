// Holds a running child to its ProcessLimits: samples it on a thread of its own and kills it at
// the first limit it passes. Shared by the process implementations only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace kelvarin::platform {

struct ResourceUsage {
  std::uint64_t memory_bytes = 0;
  std::chrono::nanoseconds cpu_time{0};
};

Error MemoryLimitError(std::uint64_t limit_bytes);
Error CpuTimeLimitError(std::chrono::seconds limit);

// The error of the first limit `usage` passes, if any.
std::optional<Error> LimitPassed(const ProcessLimits& limits, const ResourceUsage& usage);

class ResourceWatch {
 public:
  // The usage of the child now, or nothing once it is gone.
  using Sampler = std::function<std::optional<ResourceUsage>()>;

  // Without limits nothing is started. `kill` is called at most once, on the watch's thread.
  ResourceWatch(ProcessLimits limits, Sampler sample, std::function<void()> kill);
  ~ResourceWatch();  // stops sampling
  ResourceWatch(const ResourceWatch&) = delete;
  ResourceWatch& operator=(const ResourceWatch&) = delete;

  // Why the child was killed; also what the caller learned after the end (the system's own
  // enforcement), when it told the watch with Note.
  std::optional<Error> Verdict() const;
  void Note(Error verdict);
  void Stop();

 private:
  void Run();

  const ProcessLimits limits_;
  const Sampler sample_;
  const std::function<void()> kill_;
  mutable std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::optional<Error> verdict_;
  std::thread thread_;
};

}  // namespace kelvarin::platform

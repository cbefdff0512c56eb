/*
 * Samples a child's memory and CPU time on a thread of its own and kills the child once a sample
 * is over a limit. Run loops over sampling, LimitPassed and a wait that Stop can cut short; the
 * mutex guards the verdict and the stop flag that the threads share.
 */
#include "platform/resource_watch.hpp"

#include <string>

namespace kelvarin::platform {

namespace {

constexpr std::chrono::milliseconds kSampleInterval{100};
constexpr std::uint64_t kMegabyte = 1024 * 1024;

// Only exact multiples are shortened: 524288000 gives "500 MB", 1000 gives "1000 bytes".
std::string MegabytesText(std::uint64_t bytes) {
  if (bytes % kMegabyte == 0) return std::to_string(bytes / kMegabyte) + " MB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

Error MemoryLimitError(std::uint64_t limit_bytes) {
  return Error("exceeded its memory limit of " + MegabytesText(limit_bytes), kErrMemoryLimit);
}

Error CpuTimeLimitError(std::chrono::seconds limit) {
  return Error("exceeded its CPU time limit of " + std::to_string(limit.count()) + " s",
               kErrCpuTimeLimit);
}

// A limit of 0 means none, and usage equal to a limit is still within it. Memory is tested first,
// so it is the one named when both are passed.
std::optional<Error> LimitPassed(const ProcessLimits& limits, const ResourceUsage& usage) {
  if (limits.memory_bytes > 0 && usage.memory_bytes > limits.memory_bytes) {
    return MemoryLimitError(limits.memory_bytes);
  }
  if (limits.cpu_time.count() > 0 && usage.cpu_time > limits.cpu_time) {
    return CpuTimeLimitError(limits.cpu_time);
  }
  return std::nullopt;
}

ResourceWatch::ResourceWatch(ProcessLimits limits, Sampler sample, std::function<void()> kill)
    : limits_(limits), sample_(std::move(sample)), kill_(std::move(kill)) {
  if (limits_.Any()) thread_ = std::thread([this] { Run(); });
}

ResourceWatch::~ResourceWatch() { Stop(); }

void ResourceWatch::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  // The mutex is already released here, as Run needs it to finish. The joinable test allows a
  // repeated call and a watch without a thread. Calling Stop from the sampler or the kill function
  // would make the thread join itself.
  if (thread_.joinable()) thread_.join();
}

std::optional<Error> ResourceWatch::Verdict() const {
  std::lock_guard lock(mutex_);
  return verdict_;
}

void ResourceWatch::Note(Error verdict) {
  std::lock_guard lock(mutex_);
  // The first verdict stays; later ones are dropped.
  if (!verdict_) verdict_ = std::move(verdict);
}

void ResourceWatch::Run() {
  for (;;) {
    const std::optional<ResourceUsage> usage = sample_();
    if (!usage) return;
    if (std::optional<Error> passed = LimitPassed(limits_, *usage)) {
      // Noted before the kill, so whoever sees the child end because of it finds the reason.
      Note(std::move(*passed));
      kill_();
      return;
    }
    std::unique_lock lock(mutex_);
    if (stop_requested_.wait_for(lock, kSampleInterval, [this] { return stopping_; })) return;
  }
}

}  // namespace kelvarin::platform

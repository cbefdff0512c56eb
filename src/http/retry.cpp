#include "http/retry.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace kelvarin::http {

namespace {

constexpr std::chrono::nanoseconds kBaseWait = std::chrono::milliseconds(100);
constexpr std::chrono::nanoseconds kMaxWait = std::chrono::seconds(3);
// 100 ms * 2^5 already passes the cap; larger exponents only risk overflow.
constexpr int kMaxExponent = 5;

class LockedEngine {
 public:
  LockedEngine() : engine_(std::random_device{}()) {}
  std::uint64_t Below(std::uint64_t bound) {
    std::lock_guard lock(mutex_);
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(engine_);
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

}  // namespace

void RetryOptions::SleepFor(std::chrono::nanoseconds duration) {
  std::this_thread::sleep_for(duration);
}

std::function<std::uint64_t(std::uint64_t)> RetryOptions::SystemRandom() {
  return [engine = std::make_shared<LockedEngine>()](std::uint64_t bound) {
    return engine->Below(bound);
  };
}

std::chrono::nanoseconds RetryWait(int retry,
                                   const std::function<std::uint64_t(std::uint64_t)>& random) {
  const int exponent = std::clamp(retry, 0, kMaxExponent);
  const std::chrono::nanoseconds ceiling = std::min(kMaxWait, kBaseWait * (1 << exponent));
  const std::chrono::nanoseconds half = ceiling / 2;
  const auto jitter = random(static_cast<std::uint64_t>(half.count()));
  return half + std::chrono::nanoseconds(static_cast<std::int64_t>(jitter));
}

}  // namespace kelvarin::http

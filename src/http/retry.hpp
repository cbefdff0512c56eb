// When a request is tried again: only after an attempt that got no response, at most
// `max_retries` times, after a capped exponential back-off with jitter. The sleeper and the
// random source are seams so tests observe the exact waits without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace kelvarin::http {

struct RetryOptions {
  int max_retries = 5;
  // Waits between attempts. The default really sleeps, and on purpose is not cut short by
  // cancellation: the next attempt then fails at once with the cancellation error.
  std::function<void(std::chrono::nanoseconds)> sleep = SleepFor;
  // A uniformly distributed value in [0, bound), bound > 0. The default is seeded from the
  // system's random device and safe to call from many threads.
  std::function<std::uint64_t(std::uint64_t bound)> random = SystemRandom();

  static void SleepFor(std::chrono::nanoseconds duration);
  static std::function<std::uint64_t(std::uint64_t)> SystemRandom();
};

// The wait before retry number `retry` (1 for the first retry): with t = min(3 s, 100 ms * 2^retry)
// and h = t / 2, h plus a random duration in [0, h).
std::chrono::nanoseconds RetryWait(int retry,
                                   const std::function<std::uint64_t(std::uint64_t)>& random);

}  // namespace kelvarin::http

/*
 * Tests the limit comparison on its own with fixed numbers, then the sampling thread with made-up
 * samplers in place of a real child. The counters are atomic because the watch's thread changes
 * them while the test waits. Stop joins that thread, so the values read after it are final.
 */
#include "platform/resource_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace kelvarin::platform {
namespace {

using std::chrono::seconds;

TEST(ResourceWatchTest, TheFirstLimitPassedNamesItself) {
  ProcessLimits limits;
  limits.memory_bytes = 500ull * 1024 * 1024;
  limits.cpu_time = seconds(120);
  struct Case {
    std::uint64_t memory_bytes;
    std::chrono::nanoseconds cpu;
    std::string expected;  // empty: within the limits
  };
  // The limits are 500 MB and 120 s. One byte or one nanosecond more is enough to pass them, and
  // the last row, over both, must name memory.
  const Case cases[] = {
      {0, {}, ""},
      {500ull * 1024 * 1024, seconds(120), ""},  // at a limit is within it
      {500ull * 1024 * 1024 + 1, {}, "exceeded its memory limit of 500 MB"},
      {0, seconds(120) + std::chrono::nanoseconds(1), "exceeded its CPU time limit of 120 s"},
      {1ull << 40, seconds(999), "exceeded its memory limit of 500 MB"},
  };
  for (const Case& c : cases) {
    const std::optional<Error> passed = LimitPassed(limits, ResourceUsage{c.memory_bytes, c.cpu});
    EXPECT_EQ(passed ? passed->Message() : "", c.expected) << c.memory_bytes;
  }
  EXPECT_FALSE(LimitPassed(ProcessLimits{}, ResourceUsage{1ull << 40, seconds(1 << 20)}))
      << "no limits, nothing passed";
  // Callers can tell the two errors apart by kind and need not compare texts.
  EXPECT_TRUE(Is(*LimitPassed(limits, ResourceUsage{1ull << 40, {}}), kErrMemoryLimit));
  EXPECT_TRUE(Is(*LimitPassed(limits, ResourceUsage{0, seconds(121)}), kErrCpuTimeLimit));
  EXPECT_EQ(MemoryLimitError(1000).Message(), "exceeded its memory limit of 1000 bytes");
}

// Kills once, at the first sample past a limit, and stops sampling a child that is gone.
TEST(ResourceWatchTest, KillsOnceAtTheFirstSamplePastALimit) {
  ProcessLimits limits;
  limits.memory_bytes = 100;
  std::atomic<int> samples{0};
  std::atomic<int> kills{0};
  {
    ResourceWatch watch(
        limits,
        [&samples]() -> std::optional<ResourceUsage> {
          // The samples rise by 60 against a limit of 100: the first, 60, is within it and the
          // second, 120, passes it.
          return ResourceUsage{static_cast<std::uint64_t>(++samples) * 60, {}};
        },
        [&kills] { ++kills; });
    while (kills.load() == 0) std::this_thread::yield();
    // The destructor calls Stop again at the end of this block, so stopping twice is covered too.
    watch.Stop();
    ASSERT_TRUE(watch.Verdict());
    EXPECT_EQ(watch.Verdict()->Message(), "exceeded its memory limit of 100 bytes");
  }
  EXPECT_EQ(samples.load(), 2) << "60 bytes, then 120";
  EXPECT_EQ(kills.load(), 1);

  std::atomic<int> gone_samples{0};
  // This sampler reports a child that is already gone. The watch must end after that one sample,
  // with neither a kill nor a verdict.
  ResourceWatch gone(
      limits,
      [&gone_samples]() -> std::optional<ResourceUsage> {
        ++gone_samples;
        return std::nullopt;
      },
      [] { FAIL() << "nothing to kill"; });
  while (gone_samples.load() == 0) std::this_thread::yield();
  gone.Stop();
  EXPECT_EQ(gone_samples.load(), 1);
  EXPECT_FALSE(gone.Verdict());
}

}  // namespace
}  // namespace kelvarin::platform

#include "base/brief_lock_mutex.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kelvarin {
namespace {

// Many threads on a counter that is not atomic: only mutual exclusion keeps every increment
// (and ThreadSanitizer sees any overlap).
TEST(BriefLockMutexTest, KeepsThreadsOutOfEachOthersCriticalSection) {
  constexpr int kThreads = 8;
  constexpr int kIncrements = 20000;
  BriefLockMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        const std::lock_guard lock(mutex);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kIncrements);
}

}  // namespace
}  // namespace kelvarin

// A mutex for critical sections of a few instructions that many threads enter at once (a log
// line swapped into the shipper's queue). A contended std::mutex puts the thread to sleep at
// once, and sleeping and waking cost microseconds where the wait would have cost nanoseconds;
// this one retries for a short while first and sleeps only when the holder is really held up
// (preempted, say). Meets the Lockable requirements, so std::lock_guard works with it.
#pragma once

#include <mutex>

namespace kelvarin {

class BriefLockMutex {
 public:
  void lock() {
    for (int attempt = 0; attempt < kAttemptsBeforeSleeping; ++attempt) {
      if (mutex_.try_lock()) return;
      RelaxCpu();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int kAttemptsBeforeSleeping = 100;

  static void RelaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::mutex mutex_;
};

}  // namespace kelvarin

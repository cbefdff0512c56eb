/*
 * Checks the registry's two promises: paths come out in the order they were added, and each one
 * comes out once even with several threads adding and taking. The concurrent test compares a total
 * count with a set's size, so both a lost and a repeated path would show.
 */
#include "daemon/written_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

namespace kelvarin::daemon {
namespace {

TEST(DaemonWrittenFilesTest, TakesEveryPathInWrittenOrderAndLeavesItEmpty) {
  WrittenFiles files;
  files.Add("b.json");
  files.Add("a.json");
  EXPECT_EQ(files.TakeAll(), (std::vector<std::string>{"b.json", "a.json"}));
  EXPECT_TRUE(files.TakeAll().empty());
  files.Add("c.json");
  EXPECT_EQ(files.TakeAll(), (std::vector<std::string>{"c.json"}));
}

TEST(DaemonWrittenFilesTest, ConcurrentTakersReceiveEachPathExactlyOnce) {
  constexpr int kWriters = 3;
  constexpr int kPerWriter = 200;
  WrittenFiles files;
  std::mutex taken_mutex;
  std::vector<std::string> taken;
  // The batch is taken before taken_mutex is locked, so takers contend inside WrittenFiles itself
  // and the test's own lock does not serialise them.
  const auto take = [&] {
    std::vector<std::string> batch = files.TakeAll();
    std::lock_guard lock(taken_mutex);
    taken.insert(taken.end(), batch.begin(), batch.end());
  };
  {
    // The jthreads join when this vector goes out of scope, so everything after the block runs on
    // one thread.
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < kPerWriter; ++i) files.Add(std::to_string(w) + "-" + std::to_string(i));
      });
    }
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kPerWriter; ++i) take();
      });
    }
  }
  // Takers may finish before the writers do; this last call picks up what is left.
  take();
  const std::set<std::string> unique(taken.begin(), taken.end());
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(kWriters * kPerWriter));
  EXPECT_EQ(unique.size(), taken.size());
}

}  // namespace
}  // namespace kelvarin::daemon

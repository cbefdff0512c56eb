/*
 * Checks how a group ends its tasks and contains their exceptions. Most tasks here block on their
 * context, so they finish only after a cancellation, and results are read only after the group has
 * joined its threads.
 */
#include "tasks/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "support/memory_log.hpp"

namespace kelvarin::tasks {
namespace {

TEST(TaskGroupTest, StopCancelsTheContextThenJoinsEveryTask) {
  const auto log = testing::MakeTestLogger();
  std::atomic<int> finished{0};
  const Context parent = Context::Background().WithCancel();
  {
    TaskGroup tasks(parent, log.logger);
    for (int i = 0; i < 3; ++i) {
      tasks.Spawn("waiter", [&finished](const Context& ctx) {
        ctx.Wait();
        ++finished;
      });
    }
    // The waiters cannot pass ctx.Wait() until this cancels their context. Finding all three
    // counted straight afterwards shows that Stop also waited for them.
    tasks.Stop();
    EXPECT_EQ(finished.load(), 3);
    EXPECT_TRUE(tasks.context().Done());
    EXPECT_FALSE(parent.Done()) << "only the group's own context is cancelled";
  }
}

TEST(TaskGroupTest, TheDestructorStopsTasksAndAParentCancelReachesThem) {
  const auto log = testing::MakeTestLogger();
  std::atomic<int> finished{0};
  const Context parent = Context::Background().WithCancel();
  {
    TaskGroup tasks(parent, log.logger);
    tasks.Spawn("waiter", [&finished](const Context& ctx) {
      ctx.Wait();
      ++finished;
    });
    // This cancels the group's context through its parent. The scope then ends, and the
    // destructor's join guarantees that the increment has happened before the count is read.
    parent.Cancel();
  }
  EXPECT_EQ(finished.load(), 1);
}

TEST(TaskGroupTest, AThrowingTaskIsLoggedAndTheOthersRunOn) {
  const auto log = testing::MakeTestLogger();
  std::atomic<bool> other_finished{false};
  {
    TaskGroup tasks(Context::Background(), log.logger);
    tasks.Spawn("broken", [](const Context&) { throw std::runtime_error("boom"); });
    // Nothing cancels this task's context before the destructor does, so it is still there to
    // finish normally although the other task has thrown.
    tasks.Spawn("steady", [&other_finished](const Context& ctx) {
      ctx.Wait();
      other_finished = true;
    });
  }
  EXPECT_TRUE(other_finished.load());
  const auto crashes = log.log->WithMessage("background task crashed");
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0]["task"], "broken");
  EXPECT_EQ(crashes[0]["fault"], "boom");
  EXPECT_EQ(crashes[0]["level"], "error");
}

}  // namespace
}  // namespace kelvarin::tasks

/*
 * Checks the thread name that a task sees from inside its own body, including how names that are
 * too long are shortened.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <string>

#include "support/memory_log.hpp"
#include "tasks/task_group.hpp"

namespace kelvarin::tasks {
namespace {

std::string CurrentThreadName() {
  // Room for 15 bytes and the terminating null.
  char name[16] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return "<unreadable>";
  return name;
}

TEST(TaskGroupPosixTest, EachTaskRunsOnAThreadOfItsName) {
  // "command-polling" is exactly 15 bytes. In the last case 14 bytes precede the two-byte letter,
  // so a plain cut at 15 would split it.
  const struct {
    std::string name;
    std::string seen;  // the kernel keeps 15 bytes
  } cases[] = {
      {"ingestion", "ingestion"},
      {"command-polling-loop", "command-polling"},
      {"log-shipper-ab\xC3\xA9", "log-shipper-ab"},  // never half an "é"
  };
  const auto log = testing::MakeTestLogger();
  // Each task writes only its own element, and the group's destructor joins them before the
  // elements are read, so no lock is needed.
  std::string seen[std::size(cases)];
  {
    TaskGroup tasks(Context::Background(), log.logger);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      tasks.Spawn(cases[i].name, [&seen, i](const Context&) { seen[i] = CurrentThreadName(); });
    }
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(seen[i], cases[i].seen);
}

}  // namespace
}  // namespace kelvarin::tasks

/*
 * Checks that Windows keeps a task's full name, which the task reads back from its own thread.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/utf.hpp"
#include "platform/win_util.hpp"
#include "support/memory_log.hpp"
#include "tasks/task_group.hpp"

namespace kelvarin::tasks {
namespace {

using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

GetThreadDescriptionFunction FindGetThreadDescription() {
  // Looking the function up at run time gives null on a system without it, so the test can be
  // skipped where a direct import would stop the program from loading.
  return reinterpret_cast<GetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
}

std::string CurrentThreadName(GetThreadDescriptionFunction get) {
  PWSTR name = nullptr;
  if (FAILED(get(::GetCurrentThread(), &name))) return "<unreadable>";
  // GetThreadDescription allocates the text and leaves the caller to free it with LocalFree. The
  // owner releases it only after Narrow has made the returned string.
  const platform::UniqueLocalMemory owned(name);
  return utf::Narrow(name);
}

TEST(TaskGroupWinTest, EachTaskRunsOnAThreadOfItsWholeName) {
  const GetThreadDescriptionFunction get = FindGetThreadDescription();
  if (get == nullptr) GTEST_SKIP() << "this system keeps no thread names";
  // The dash and the accented letters show that the name survives conversion from UTF-8 to UTF-16
  // and back.
  const std::string name = "command-polling-loop \xE2\x80\x94 \xC3\xA9t\xC3\xA9";
  const auto log = testing::MakeTestLogger();
  std::string seen;
  {
    TaskGroup tasks(Context::Background(), log.logger);
    tasks.Spawn(name, [&](const Context&) { seen = CurrentThreadName(get); });
  }
  EXPECT_EQ(seen, name);
}

}  // namespace
}  // namespace kelvarin::tasks

#include <windows.h>

#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/win_util.hpp"
#include "support/test_paths.hpp"
#include "support/wait_for_file.hpp"
#include "uninstall/detached.hpp"

namespace kelvarin::uninstall {
namespace {

// Where the helper below writes its marker; set only for the run inside the job.
constexpr char kJobMarkerVariable[] = "KELVARIN_TEST_JOB_MARKER";

std::string SystemShell() {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  return utf::Narrow(std::wstring_view(folder, length)) + "\\cmd.exe";
}

// A job whose processes may not leave it, as a service host may run its services in.
platform::UniqueWinHandle JobForbiddingBreakaway() {
  platform::UniqueWinHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return platform::UniqueWinHandle();
  }
  return job;
}

// This process's environment with `name` set to `value`, as CreateProcessW takes it.
std::wstring EnvironmentBlockWith(const std::string& name, const std::string& value) {
  platform::EnvironmentMap environment = platform::EnvironmentSnapshot();
  environment.insert_or_assign(name, value);
  std::wstring block;
  for (const auto& [key, text] : environment) block += utf::Widen(key + "=" + text) + L'\0';
  return block + L'\0';
}

// This test program, suspended, with only the helper test selected and the marker's path in its
// environment.
Result<PROCESS_INFORMATION> StartHelperSuspended(const std::string& marker) {
  const Result<std::string> self = platform::ExecutablePath();
  if (!self.ok()) return self.error();
  std::wstring command_line = utf::Widen(platform::BuildWindowsCommandLine(
      *self, {"--gtest_filter=DetachedStartInJobWinTest.*", "--gtest_brief=1"}));
  std::wstring environment = EnvironmentBlockWith(kJobMarkerVariable, marker);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(utf::Widen(*self).c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                        &startup, &process)) {
    return platform::WinError("CreateProcess " + *self, ::GetLastError());
  }
  return process;
}

// A detached start first asks to leave the starting process's job; a job that forbids that
// refuses the start, and the second start, inside the job, must then succeed. This program runs
// itself inside such a job, where the helper below starts a detached shell.
TEST(DetachedStartWinTest, AJobThatForbidsBreakawayStillLetsTheDetachedShellStart) {
  const kelvarin::testing::ScratchDir scratch;
  const std::string marker = scratch.File("started.txt");
  const platform::UniqueWinHandle job = JobForbiddingBreakaway();
  ASSERT_TRUE(job) << ::GetLastError();

  Result<PROCESS_INFORMATION> helper = StartHelperSuspended(marker);
  ASSERT_TRUE(helper.ok()) << helper.error().Message();
  const platform::UniqueWinHandle process(helper->hProcess);
  const platform::UniqueWinHandle thread(helper->hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    FAIL() << "AssignProcessToJobObject: " << error;
  }
  ASSERT_NE(::ResumeThread(thread.get()), static_cast<DWORD>(-1));
  ASSERT_EQ(::WaitForSingleObject(process.get(), 120'000), WAIT_OBJECT_0);
  DWORD exit_code = 1;
  ASSERT_TRUE(::GetExitCodeProcess(process.get(), &exit_code));
  EXPECT_EQ(exit_code, 0u) << "the helper test failed inside the job";
  // The job, and the shell in it, live until the marker is seen.
  EXPECT_TRUE(kelvarin::testing::WaitForFile(marker, std::chrono::seconds(60)));
}

// Runs only inside the job of the test above.
TEST(DetachedStartInJobWinTest, StartsADetachedShellFromInsideTheJob) {
  const std::optional<std::string> marker = platform::GetEnv(kJobMarkerVariable);
  if (!marker) GTEST_SKIP() << "runs inside the job of DetachedStartWinTest only";
  BOOL in_job = FALSE;
  ASSERT_TRUE(::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job));
  ASSERT_TRUE(in_job);

  // The job really forbids leaving it: a start that asks to is refused.
  std::wstring probe_line = L"cmd.exe /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION probe{};
  const BOOL broke_away = ::CreateProcessW(
      utf::Widen(SystemShell()).c_str(), probe_line.data(), nullptr, nullptr, FALSE,
      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr,
      &startup, &probe);
  if (broke_away) {
    ::CloseHandle(probe.hThread);
    ::CloseHandle(probe.hProcess);
  }
  ASSERT_FALSE(broke_away) << "this system let the child leave the job: nothing would be shown";

  platform::ProcessSpec shell(SystemShell(), {}, platform::EnvironmentSnapshot());
  shell.raw_command_line = "cmd.exe /c echo started> \"" + *marker + "\"";
  const Status started = uninstall::StartDetachedShell(shell);
  ASSERT_TRUE(started.ok()) << started.error().Message();
}

}  // namespace
}  // namespace kelvarin::uninstall

// run_limited (Windows only): runs a program with the limited token linked to this process's
// elevated one, as Windows starts programs for an administrator who has not elevated them.
//   run_limited <program> [args...]
// The child shares this program's standard handles; its exit code becomes this program's. Exit
// code 125 when the child cannot be started.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/handle.hpp"
#include "base/utf.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace {

struct HandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void Close(Value handle) { ::CloseHandle(handle); }
};
using Handle = kelvarin::UniqueHandle<HandleTraits>;

int Fail(const char* step) {
  std::fprintf(stderr, "run_limited: %s failed: %lu\n", step, ::GetLastError());
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = kelvarin::platform::ProcessArguments(argc, argv);
  if (args.size() < 2) {
    std::fputs("usage: run_limited <program> [args...]\n", stderr);
    return 2;
  }
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
    return Fail("OpenProcessToken");
  const Handle own(raw);
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!::GetTokenInformation(own.get(), TokenLinkedToken, &linked, sizeof linked, &size))
    return Fail("GetTokenInformation(TokenLinkedToken)");
  const Handle linked_token(linked.LinkedToken);
  if (!::DuplicateTokenEx(linked_token.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                          TokenPrimary, &raw)) {
    return Fail("DuplicateTokenEx");
  }
  const Handle primary(raw);
  const std::vector<std::string> child_args(args.begin() + 2, args.end());
  std::wstring command_line =
      kelvarin::utf::Widen(kelvarin::platform::BuildWindowsCommandLine(args[1], child_args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessAsUserW(primary.get(), kelvarin::utf::Widen(args[1]).c_str(),
                              command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &process)) {
    return Fail("CreateProcessAsUserW");
  }
  const Handle child(process.hProcess);
  const Handle thread(process.hThread);
  ::WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(child.get(), &code);
  return static_cast<int>(code);
}

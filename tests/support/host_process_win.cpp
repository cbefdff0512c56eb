/*
 * Starts a host program through CreateProcessW with its three standard streams redirected. Start
 * opens the streams as inheritable handles, passes them in the startup information and closes its
 * own copies on return, while the child keeps the inherited ones. The object returned tracks no
 * process, so nothing here waits for the child or ends it.
 */
#include <windows.h>

#include <algorithm>

#include "base/utf.hpp"
#include "platform/process.hpp"
#include "platform/win_util.hpp"
#include "support/host_process.hpp"

namespace kelvarin::testing {

namespace {

platform::UniqueWinHandle OpenInheritable(const std::wstring& path, DWORD access,
                                          DWORD disposition) {
  // The TRUE marks the handle inheritable; CreateProcessW must also be told to inherit handles, or
  // the child would get none of them.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return platform::UniqueWinHandle(::CreateFileW(path.c_str(), access,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

std::string HostProgramPath(std::string_view unix_path) {
  std::string path = "Z:" + std::string(unix_path);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

Result<HostProcess> HostProcess::Start(std::string_view unix_program,
                                       const std::vector<std::string>& args,
                                       const std::string& stdout_path) {
  const std::string program = HostProgramPath(unix_program);
  const platform::UniqueWinHandle output =
      OpenInheritable(utf::Widen(stdout_path), GENERIC_WRITE, CREATE_ALWAYS);
  const platform::UniqueWinHandle null_in = OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const platform::UniqueWinHandle null_err = OpenInheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING);
  if (!output || !null_in || !null_err) {
    return platform::WinError("open the standard handles of " + program, ::GetLastError());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the three handles set below are ignored.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in.get();
  startup.hStdOutput = output.get();
  startup.hStdError = null_err.get();
  const std::wstring application = utf::Widen(program);
  // Not const, because CreateProcessW may modify the command line buffer it is given.
  std::wstring command_line = utf::Widen(platform::BuildWindowsCommandLine(program, args));
  PROCESS_INFORMATION info{};
  // No CREATE_NO_WINDOW: Wine does not start a Unix program with it.
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &info)) {
    return platform::WinError("CreateProcess " + program, ::GetLastError());
  }
  // Wine gives no real handles for a Unix child; close whatever came back.
  const platform::UniqueWinHandle process(info.hProcess);
  const platform::UniqueWinHandle thread(info.hThread);
  // The pid stays -1: success means only that the process was started.
  return HostProcess();
}

HostProcess::~HostProcess() = default;

}  // namespace kelvarin::testing

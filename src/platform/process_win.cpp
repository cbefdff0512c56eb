#include <mutex>

#include "base/utf.hpp"
#include "platform/process.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

namespace {

class ProcThreadAttributes {
 public:
  // Restricts the handles the child inherits to exactly `handles`.
  Status Init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return WinError("InitializeProcThreadAttributeList", ::GetLastError());
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                     count * sizeof(HANDLE), nullptr, nullptr)) {
      return WinError("UpdateProcThreadAttribute", ::GetLastError());
    }
    return {};
  }
  ~ProcThreadAttributes() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

UniqueWinHandle OpenInheritableNull(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return UniqueWinHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Terminates the child unless it has already been waited for.
class Terminator {
 public:
  explicit Terminator(HANDLE process) : process_(process) {}
  void Terminate() {
    std::lock_guard lock(mutex_);
    if (!finished_) ::TerminateProcess(process_, 1);
  }
  void MarkFinished() {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }

 private:
  std::mutex mutex_;
  HANDLE process_;
  bool finished_ = false;
};

std::string ReadAll(HANDLE pipe) {
  std::string output;
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    output.append(buffer, read);
  }
  return output;
}

}  // namespace

Result<std::string> RunProcess(const Context& ctx, const std::string& program,
                               const std::vector<std::string>& args) {
  if (auto err = ctx.Err()) return *err;

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &inherit, 0)) {
    return WinError("CreatePipe", ::GetLastError());
  }
  UniqueWinHandle read_end(read_raw);
  UniqueWinHandle write_end(write_raw);
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  UniqueWinHandle null_in = OpenInheritableNull(GENERIC_READ);
  UniqueWinHandle null_err = OpenInheritableNull(GENERIC_WRITE);
  if (!null_in || !null_err) return WinError("open NUL", ::GetLastError());

  HANDLE inherited[] = {null_in.get(), write_end.get(), null_err.get()};
  ProcThreadAttributes attributes;
  if (Status status = attributes.Init(inherited, 3); !status.ok()) return status.error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = null_err.get();
  startup.lpAttributeList = attributes.get();

  const std::wstring application = utf::Widen(program);
  std::wstring command_line = utf::Widen(BuildWindowsCommandLine(program, args));
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(
          application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
          nullptr, &startup.StartupInfo, &info)) {
    return WinError("CreateProcess " + program, ::GetLastError());
  }
  const UniqueWinHandle process(info.hProcess);
  const UniqueWinHandle thread(info.hThread);
  write_end.reset();
  null_in.reset();
  null_err.reset();

  Terminator terminator(process.get());
  std::string output;
  DWORD exit_code = 0;
  {
    const Context::Registration kill_on_cancel =
        ctx.OnCancel([&terminator] { terminator.Terminate(); });
    output = ReadAll(read_end.get());
    ::WaitForSingleObject(process.get(), INFINITE);
    terminator.MarkFinished();
    ::GetExitCodeProcess(process.get(), &exit_code);
  }

  if (auto err = ctx.Err()) return *err;
  if (exit_code != 0) return ExitStatusError(exit_code);
  return output;
}

}  // namespace kelvarin::platform

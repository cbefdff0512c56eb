#include <algorithm>
#include <mutex>
#include <thread>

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

// A CREATE_UNICODE_ENVIRONMENT block: NAME=value entries sorted by name, double-terminated.
std::wstring EnvironmentBlock(const EnvironmentMap& environment) {
  std::wstring block;
  for (const auto& [name, value] : environment) {
    block += utf::Widen(name + "=" + value);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

struct Pipe {
  UniqueWinHandle read_end;
  UniqueWinHandle write_end;
};

// A child writing a large result should not stop at every few kilobytes for the parent to
// catch up: each such stop costs a round trip through the system (dearly so under Wine).
constexpr DWORD kPipeBufferSize = 1u << 20;

Result<Pipe> MakeInheritablePipe() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &inherit, kPipeBufferSize)) {
    return WinError("CreatePipe", ::GetLastError());
  }
  Pipe pipe{UniqueWinHandle(read_raw), UniqueWinHandle(write_raw)};
  ::SetHandleInformation(pipe.read_end.get(), HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// A started child: its process handle and the parent's ends of the pipes it was given.
struct StartedChild {
  UniqueWinHandle process;
  UniqueWinHandle stdout_read;
  UniqueWinHandle stderr_read;  // only when standard error is captured
};

Result<StartedChild> StartChild(const ProcessSpec& spec) {
  Result<Pipe> out_pipe = MakeInheritablePipe();
  if (!out_pipe.ok()) return out_pipe.error();
  Pipe err_pipe;
  if (spec.capture_stderr) {
    Result<Pipe> made = MakeInheritablePipe();
    if (!made.ok()) return made.error();
    err_pipe = std::move(*made);
  } else {
    err_pipe.write_end = OpenInheritableNull(GENERIC_WRITE);
  }
  UniqueWinHandle null_in = OpenInheritableNull(GENERIC_READ);
  if (!null_in || !err_pipe.write_end) return WinError("open NUL", ::GetLastError());

  HANDLE inherited[] = {null_in.get(), out_pipe->write_end.get(), err_pipe.write_end.get()};
  ProcThreadAttributes attributes;
  if (Status status = attributes.Init(inherited, 3); !status.ok()) return status.error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = out_pipe->write_end.get();
  startup.StartupInfo.hStdError = err_pipe.write_end.get();
  startup.lpAttributeList = attributes.get();

  const std::wstring application = utf::Widen(spec.program);
  std::wstring command_line = utf::Widen(BuildWindowsCommandLine(spec.program, spec.args));
  std::wstring environment_block;
  if (spec.environment) environment_block = EnvironmentBlock(*spec.environment);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(
          application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
          spec.environment ? environment_block.data() : nullptr, nullptr, &startup.StartupInfo,
          &info)) {
    return WinError("CreateProcess " + spec.program, ::GetLastError());
  }
  const UniqueWinHandle thread(info.hThread);
  return StartedChild{UniqueWinHandle(info.hProcess), std::move(out_pipe->read_end),
                      std::move(err_pipe.read_end)};
}

// Reads the parent's end of a pipe; an error (the child closed its end) reads as the end.
class PipeSource final : public ByteSource {
 public:
  explicit PipeSource(HANDLE pipe) : pipe_(pipe) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
    if (!::ReadFile(pipe_, buffer.data(), wanted, &read, nullptr)) return std::size_t{0};
    return static_cast<std::size_t>(read);
  }

 private:
  HANDLE pipe_;
};

void DrainToEnd(ByteSource& source) {
  char buffer[65536];
  for (;;) {
    const Result<std::size_t> n = source.Read(buffer);
    if (!n.ok() || *n == 0) return;
  }
}

DWORD WaitForExit(HANDLE process, Terminator& terminator) {
  ::WaitForSingleObject(process, INFINITE);
  terminator.MarkFinished();
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process, &exit_code);
  return exit_code;
}

}  // namespace

Status StreamProcess(const Context& ctx, const std::string& program,
                     const std::vector<std::string>& args, const EnvironmentMap& environment,
                     const OutputConsumer& consume) {
  if (auto err = ctx.Err()) return *err;
  Result<StartedChild> child = StartChild(ProcessSpec{program, args, environment, false});
  if (!child.ok()) return child.error();
  Terminator terminator(child->process.get());
  DWORD exit_code = 0;
  {
    const Context::Registration kill_on_cancel =
        ctx.OnCancel([&terminator] { terminator.Terminate(); });
    PipeSource source(child->stdout_read.get());
    try {
      consume(source);
    } catch (...) {
      terminator.Terminate();
      WaitForExit(child->process.get(), terminator);
      throw;
    }
    DrainToEnd(source);
    exit_code = WaitForExit(child->process.get(), terminator);
  }
  if (auto err = ctx.Err()) return *err;
  if (exit_code != 0) return ExitStatusError(exit_code);
  return {};
}

Result<ProcessOutput> Execute(const Context& ctx, const ProcessSpec& spec) {
  if (auto err = ctx.Err()) return *err;
  Result<StartedChild> child = StartChild(spec);
  if (!child.ok()) return child.error();

  Terminator terminator(child->process.get());
  ProcessOutput output;
  DWORD exit_code = 0;
  {
    const Context::Registration kill_on_cancel =
        ctx.OnCancel([&terminator] { terminator.Terminate(); });
    // Standard error is drained on its own thread so that neither pipe can fill up and block.
    std::thread stderr_reader;
    if (child->stderr_read) {
      stderr_reader = std::thread([&] { output.stderr_text = ReadAll(child->stderr_read.get()); });
    }
    output.stdout_text = ReadAll(child->stdout_read.get());
    if (stderr_reader.joinable()) stderr_reader.join();
    exit_code = WaitForExit(child->process.get(), terminator);
  }

  if (auto err = ctx.Err()) return *err;
  output.exit_code = exit_code;
  return output;
}

}  // namespace kelvarin::platform

namespace kelvarin::platform {

Status StartDetached(const std::string& program, const std::vector<std::string>& args) {
  const std::wstring application = utf::Widen(program);
  std::wstring command_line = utf::Widen(BuildWindowsCommandLine(program, args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD detached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  // Leaving the job keeps the child alive when the service's job is closed; a job that forbids
  // breaking away refuses the flag, and the child then stays inside it.
  BOOL started =
      ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                       detached | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &info);
  if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
    started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                               detached, nullptr, nullptr, &startup, &info);
  }
  if (!started) return WinError("CreateProcess " + program, ::GetLastError());
  const UniqueWinHandle process(info.hProcess);
  const UniqueWinHandle thread(info.hThread);
  return {};
}

}  // namespace kelvarin::platform

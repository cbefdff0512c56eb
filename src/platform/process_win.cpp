#include <algorithm>
#include <mutex>
#include <thread>

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "base/utf.hpp"
#include "platform/process.hpp"
#include "platform/process_checks.hpp"
#include "platform/resource_watch.hpp"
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

// Terminates the child (with its job, when it has one: the children it started too) unless it
// has already been waited for.
class Terminator {
 public:
  Terminator(HANDLE process, HANDLE job) : process_(process), job_(job) {}
  void Terminate() {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    if (job_ != nullptr) {
      ::TerminateJobObject(job_, 1);
    } else {
      ::TerminateProcess(process_, 1);
    }
  }
  void MarkFinished() {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  // Memory only: the job holds the CPU time itself, and a CPU time read here could not be
  // trusted everywhere (Wine answers with the caller's own times).
  std::optional<ResourceUsage> Usage() {
    std::lock_guard lock(mutex_);
    if (finished_) return std::nullopt;
    PROCESS_MEMORY_COUNTERS_EX memory{};
    if (!::GetProcessMemoryInfo(process_, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                sizeof memory)) {
      return std::nullopt;
    }
    return ResourceUsage{std::max<std::uint64_t>(memory.PrivateUsage, memory.WorkingSetSize), {}};
  }

 private:
  std::mutex mutex_;
  HANDLE process_;
  HANDLE job_;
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

// A started child: its process handle, its job when it ends with the agent, and the parent's
// ends of the pipes it was given.
struct StartedChild {
  UniqueWinHandle job;  // closed last: whatever the child left running in it dies then
  UniqueWinHandle process;
  UniqueWinHandle stdout_read;
  UniqueWinHandle stderr_read;  // only when standard error is captured
};

std::wstring CommandLineOf(const ProcessSpec& spec) {
  return utf::Widen(spec.raw_command_line ? *spec.raw_command_line
                                          : BuildWindowsCommandLine(spec.program, spec.args));
}

constexpr std::int64_t kFileTimeUnitsPerSecond = 10'000'000;

// A job that kills every process in it once its last handle is closed, which the system also
// does when this process ends, and holds them to `limits` together.
Result<UniqueWinHandle> NewKillOnCloseJob(const ProcessLimits& process_limits) {
  UniqueWinHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return WinError("CreateJobObject", ::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (process_limits.memory_bytes > 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
    limits.JobMemoryLimit = static_cast<SIZE_T>(process_limits.memory_bytes);
  }
  if (process_limits.cpu_time.count() > 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_TIME;
    limits.BasicLimitInformation.PerJobUserTimeLimit.QuadPart =
        process_limits.cpu_time.count() * kFileTimeUnitsPerSecond;
  }
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return WinError("SetInformationJobObject", ::GetLastError());
  }
  return job;
}

// Lets the suspended child run once it is inside `job`. A child that cannot be put there is
// killed before it ran: none runs without the job that ends it with the agent.
Status RunInJob(HANDLE job, const PROCESS_INFORMATION& info, const std::string& program) {
  if (!::AssignProcessToJobObject(job, info.hProcess)) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(info.hProcess, 1);
    return WinError("put " + program + " in a job that ends it with the agent", error);
  }
  if (::ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(info.hProcess, 1);
    return WinError("ResumeThread " + program, error);
  }
  return {};
}

// The standard handles a child is given and the parent's ends of its pipes.
struct ChildStreams {
  UniqueWinHandle null_in;
  Pipe out;
  Pipe err;  // only the null device as write end unless standard error is captured
};

Result<ChildStreams> OpenChildStreams(bool capture_stderr) {
  ChildStreams streams;
  Result<Pipe> out = MakeInheritablePipe();
  if (!out.ok()) return out.error();
  streams.out = std::move(*out);
  if (capture_stderr) {
    Result<Pipe> err = MakeInheritablePipe();
    if (!err.ok()) return err.error();
    streams.err = std::move(*err);
  } else {
    streams.err.write_end = OpenInheritableNull(GENERIC_WRITE);
  }
  streams.null_in = OpenInheritableNull(GENERIC_READ);
  if (!streams.null_in || !streams.err.write_end) return WinError("open NUL", ::GetLastError());
  return streams;
}

// The job a waited child is started in: one that ends it with the agent, or none.
Result<UniqueWinHandle> JobFor(const ProcessSpec& spec) {
  if (!spec.ends_with_agent) return UniqueWinHandle();
  Result<UniqueWinHandle> job = NewKillOnCloseJob(spec.limits);
  if (!job.ok()) return Wrap("start " + spec.program, job.error());
  return job;
}

Result<StartedChild> StartChild(const ProcessSpec& spec) {
  Result<UniqueWinHandle> job = JobFor(spec);
  if (!job.ok()) return job.error();
  Result<ChildStreams> streams = OpenChildStreams(spec.capture_stderr);
  if (!streams.ok()) return streams.error();

  HANDLE inherited[] = {streams->null_in.get(), streams->out.write_end.get(),
                        streams->err.write_end.get()};
  ProcThreadAttributes attributes;
  if (Status status = attributes.Init(inherited, 3); !status.ok()) return status.error();
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  startup.lpAttributeList = attributes.get();

  const std::wstring application = utf::Widen(spec.program);
  std::wstring command_line = CommandLineOf(spec);
  std::wstring environment_block = EnvironmentBlock(spec.environment);
  const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                      (*job ? CREATE_SUSPENDED : 0);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        environment_block.data(), nullptr, &startup.StartupInfo, &info)) {
    return WinError("CreateProcess " + spec.program, ::GetLastError());
  }
  UniqueWinHandle process(info.hProcess);
  const UniqueWinHandle thread(info.hThread);
  if (*job) {
    if (Status running = RunInJob(job->get(), info, spec.program); !running.ok()) {
      return running.error();
    }
  }
  return StartedChild{std::move(*job), std::move(process), std::move(streams->out.read_end),
                      std::move(streams->err.read_end)};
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

ResourceWatch WatchOf(const ProcessSpec& spec, Terminator& terminator) {
  return ResourceWatch(
      spec.limits, [&terminator] { return terminator.Usage(); },
      [&terminator] { terminator.Terminate(); });
}

// Where the system enforced a limit itself (allocations refused at the job's memory limit, the
// job ended at its CPU time limit), what the job's accounting shows, told to the watch.
void NoteSystemVerdict(const ProcessSpec& spec, HANDLE job, ResourceWatch& watch) {
  watch.Stop();
  if (job == nullptr) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION memory{};
  if (spec.limits.memory_bytes > 0 &&
      ::QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &memory, sizeof memory,
                                  nullptr) &&
      memory.PeakJobMemoryUsed >= spec.limits.memory_bytes) {
    watch.Note(MemoryLimitError(spec.limits.memory_bytes));
  }
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (spec.limits.cpu_time.count() > 0 &&
      ::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                  sizeof accounting, nullptr) &&
      accounting.TotalUserTime.QuadPart >= spec.limits.cpu_time.count() * kFileTimeUnitsPerSecond) {
    watch.Note(CpuTimeLimitError(spec.limits.cpu_time));
  }
}

// Starts the detached child with `flags`; the system's error code, or ERROR_SUCCESS.
DWORD CreateDetached(const ProcessSpec& spec, DWORD flags) {
  const std::wstring application = utf::Widen(spec.program);
  std::wstring command_line = CommandLineOf(spec);
  std::wstring environment_block = EnvironmentBlock(spec.environment);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags,
                        environment_block.data(), nullptr, &startup, &info)) {
    return ::GetLastError();
  }
  const UniqueWinHandle process(info.hProcess);
  const UniqueWinHandle thread(info.hThread);
  return ERROR_SUCCESS;
}

}  // namespace

Status StreamProcess(const Context& ctx, const ProcessSpec& spec, const OutputConsumer& consume) {
  if (Status checked = CheckSpec(spec, StartKind::kStreamed); !checked.ok()) return checked;
  if (auto err = ctx.Err()) return *err;
  Result<StartedChild> child = StartChild(spec);
  if (!child.ok()) return child.error();
  Terminator terminator(child->process.get(), child->job.get());
  ResourceWatch watch = WatchOf(spec, terminator);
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
  NoteSystemVerdict(spec, child->job.get(), watch);
  if (std::optional<Error> verdict = watch.Verdict()) return *verdict;
  if (auto err = ctx.Err()) return *err;
  if (exit_code != 0) return ExitStatusError(exit_code);
  return {};
}

Result<ProcessOutput> Execute(const Context& ctx, const ProcessSpec& spec) {
  if (Status checked = CheckSpec(spec, StartKind::kCaptured); !checked.ok()) {
    return checked.error();
  }
  if (auto err = ctx.Err()) return *err;
  Result<StartedChild> child = StartChild(spec);
  if (!child.ok()) return child.error();

  Terminator terminator(child->process.get(), child->job.get());
  ResourceWatch watch = WatchOf(spec, terminator);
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
  NoteSystemVerdict(spec, child->job.get(), watch);
  if (std::optional<Error> verdict = watch.Verdict()) return *verdict;
  if (auto err = ctx.Err()) return *err;
  output.exit_code = exit_code;
  return output;
}

Status StartDetached(const ProcessSpec& spec) {
  if (Status checked = CheckSpec(spec, StartKind::kDetached); !checked.ok()) return checked;
  const DWORD detached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  // Leaving the job keeps the child alive when the service's job is closed.
  const DWORD first =
      CreateDetached(spec, spec.breakaway ? detached | CREATE_BREAKAWAY_FROM_JOB : detached);
  if (first == ERROR_SUCCESS) return {};
  // A job that forbids breaking away fails that start: the child then starts inside the job.
  // When that fails too, the first error is the one that tells what went wrong.
  if (spec.breakaway && CreateDetached(spec, detached) == ERROR_SUCCESS) return {};
  return WinError("CreateProcess " + spec.program, first);
}

unsigned long CurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace kelvarin::platform

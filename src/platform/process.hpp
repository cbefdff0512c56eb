// Child processes, every one described by a ProcessSpec: an argument vector (no shell), exactly
// the environment it names and only the handles the child needs.
// Waited children (Execute, StreamProcess, RunProcess) have standard input on the null device,
// standard output captured, standard error on the null device unless captured, and are killed
// when the context fires. Detached children (StartDetached) are not waited for.
// Thread-safe: every call owns its child.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_source.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/environment.hpp"

namespace kelvarin::platform {

// Payload of the error for a child that ended with a non-zero exit code.
struct ExitStatus {
  unsigned long code;
};

// "exit status 3", or "exit status 0xc0000005" for codes of 65536 and more.
Error ExitStatusError(unsigned long code);

// Hard limits on a waited child that ends with the agent; zero means none. The child is sampled
// every 100 ms (its memory; on Linux its CPU time too) and killed, with everything it started,
// at the first limit it passes; the system enforces them as well (Windows: the job's memory and
// CPU time limits; Linux: the CPU time rlimit). Memory is the child's resident or committed
// memory, whichever is larger.
struct ProcessLimits {
  std::uint64_t memory_bytes = 0;
  std::chrono::seconds cpu_time{0};

  bool Any() const { return memory_bytes > 0 || cpu_time.count() > 0; }
};

// A child killed for a limit ends with one of these: "exceeded its memory limit of 500 MB",
// "exceeded its CPU time limit of 120 s".
inline constexpr ErrorKind kErrMemoryLimit{"memory limit exceeded"};
inline constexpr ErrorKind kErrCpuTimeLimit{"CPU time limit exceeded"};

// How one child is started. The environment is part of the constructor: a child sees exactly
// the variables given, never this process's by default (an empty map gives it none).
struct ProcessSpec {
  ProcessSpec(std::string program, std::vector<std::string> args, EnvironmentMap environment)
      : program(std::move(program)), args(std::move(args)), environment(std::move(environment)) {}

  // The program's full path; PATH is not searched.
  std::string program;
  std::vector<std::string> args;
  EnvironmentMap environment;
  // Windows: the command line handed to CreateProcess as it is, instead of one built from
  // `program` and `args`, for programs that parse their own (`cmd.exe /c ...`). `program` is
  // still what starts and `args` must be empty. Elsewhere every start with it fails.
  std::optional<std::string> raw_command_line;
  // Execute only: standard error is captured instead of going to the null device.
  bool capture_stderr = false;
  // Waited children. Windows: the child starts suspended in a job object of its own that kills
  // whatever it holds when closed, and runs only once it is inside (if it cannot be put there
  // it is killed and the start fails). The job is closed once the child has been waited for, or
  // by the system when this process ends, however it ends: the child and the children it
  // started die with the agent. Linux: the child gets SIGKILL when the agent's thread that
  // started (and waits for) it ends, however the agent ends. Every waited child runs in a
  // process group of its own, killed with the context.
  bool ends_with_agent = false;
  // Detached children. Windows: the child leaves this process's job (CREATE_BREAKAWAY_FROM_JOB)
  // and, when that start fails (a job that forbids it), is started once more inside the job.
  // POSIX has no jobs: a detached child always has a session of its own.
  bool breakaway = true;
  // Waited children that end with the agent only.
  ProcessLimits limits{};
};

struct ProcessOutput {
  std::string stdout_text;
  std::string stderr_text;
  unsigned long exit_code = 0;
};

// Runs the child to its end. Fails with the context's error when it fired (the child is killed)
// and with the system's error when the program cannot be started; any exit code is a result.
Result<ProcessOutput> Execute(const Context& ctx, const ProcessSpec& spec);

// What reads a running child's standard output as it arrives.
using OutputConsumer = std::function<void(ByteSource& output)>;

// Runs the child without holding its output: `consume` reads it while the child runs. Whatever
// it leaves unread is read and dropped before the child is waited for, so the child never
// blocks on a full pipe. Fails with the context's error when it fired (before the start or
// while the child ran), with ExitStatusError on a non-zero exit, and with the system's error
// when the program cannot be started; a read error of the pipe reads as its end.
Status StreamProcess(const Context& ctx, const ProcessSpec& spec, const OutputConsumer& consume);

// StreamProcess that returns the whole standard output.
Result<std::string> RunProcess(const Context& ctx, const ProcessSpec& spec);

// Starts the child detached: in a session (POSIX) or process group (Windows) of its own, with
// no console and no inherited handles, so it outlives this process and its service. The child
// is not waited for; on POSIX it stays a zombie of this process until this process ends.
Status StartDetached(const ProcessSpec& spec);

// This process's id, as the system's tools show it.
unsigned long CurrentProcessId();

// One argument quoted so that CommandLineToArgvW (and the C runtime) read back exactly `arg`.
std::string QuoteWindowsArgument(std::string_view arg);
std::string BuildWindowsCommandLine(const std::string& program,
                                    const std::vector<std::string>& args);

}  // namespace kelvarin::platform

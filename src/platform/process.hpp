// Child processes with an argument vector (no shell), standard output captured, standard input
// and standard error connected to the null device, killed when the context fires. Thread-safe:
// every call owns its child.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

struct ProcessSpec {
  std::string program;
  std::vector<std::string> args;
  // The child's whole environment; the parent's when absent.
  std::optional<EnvironmentMap> environment;
  // Standard error goes to the null device unless captured.
  bool capture_stderr = false;
};

struct ProcessOutput {
  std::string stdout_text;
  std::string stderr_text;
  unsigned long exit_code = 0;
};

// Runs the child to its end. Fails with the context's error when it fired (the child is killed)
// and with the system's error when the program cannot be started; any exit code is a result.
Result<ProcessOutput> Execute(const Context& ctx, const ProcessSpec& spec);

// Runs `program` with `args` and exactly `environment`, and returns what it wrote to standard
// output. Fails with the context's error when it fired (before the start or while the child
// ran), with ExitStatusError on a non-zero exit, and with the system's error when the program
// cannot be started.
Result<std::string> RunProcess(const Context& ctx, const std::string& program,
                               const std::vector<std::string>& args,
                               const EnvironmentMap& environment);

// What reads a running child's standard output as it arrives.
using OutputConsumer = std::function<void(ByteSource& output)>;

// RunProcess without holding the output: `consume` reads it while the child runs. Whatever it
// leaves unread is read and dropped before the child is waited for, so the child never blocks on
// a full pipe. Fails as RunProcess does; a read error of the pipe reads as its end.
Status StreamProcess(const Context& ctx, const std::string& program,
                     const std::vector<std::string>& args, const EnvironmentMap& environment,
                     const OutputConsumer& consume);

// Starts `program` with `args` (no shell) and this process's environment, detached: in a
// session or process group of its own, with no console and no inherited handles, outside this
// process's job where the system allows, so it outlives this process and its service. The child
// is not waited for.
Status StartDetached(const std::string& program, const std::vector<std::string>& args);

// One argument quoted so that CommandLineToArgvW (and the C runtime) read back exactly `arg`.
std::string QuoteWindowsArgument(std::string_view arg);
std::string BuildWindowsCommandLine(const std::string& program,
                                    const std::vector<std::string>& args);

}  // namespace kelvarin::platform

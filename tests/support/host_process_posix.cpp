/*
 * Starts a child with posix_spawn and reaps it in the destructor. The child opens its own standard
 * streams, so the parent holds no descriptor of the output file. The pid kept by Start is what the
 * destructor later polls, so destruction can block for about ten seconds.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "platform/posix_util.hpp"
#include "support/host_process.hpp"

extern char** environ;

namespace kelvarin::testing {

namespace {

constexpr auto kExitGrace = std::chrono::seconds(10);
constexpr auto kExitPoll = std::chrono::milliseconds(10);

}  // namespace

std::string HostProgramPath(std::string_view unix_path) { return std::string(unix_path); }

Result<HostProcess> HostProcess::Start(std::string_view unix_program,
                                       const std::vector<std::string>& args,
                                       const std::string& stdout_path) {
  const std::string program(unix_program);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, which must not change or go away before the spawn.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  platform::SpawnFileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), 1, stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed =
      ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  // posix_spawn returns the error number itself instead of setting errno.
  if (failed != 0) return platform::PosixError("posix_spawn " + program, failed);
  return HostProcess(pid);
}

HostProcess::~HostProcess() {
  if (pid_ < 0) return;
  const auto pid = static_cast<pid_t>(pid_);
  const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
  // Zero means still running; the pid (now reaped) or -1 ends the loop.
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(kExitPoll);
  }
}

}  // namespace kelvarin::testing

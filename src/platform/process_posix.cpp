#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/posix_util.hpp"
#include "platform/process.hpp"
#include "platform/process_checks.hpp"
#include "platform/resource_watch.hpp"

namespace kelvarin::platform {

namespace {

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Resident memory and CPU time of a live process, from /proc.
std::optional<ResourceUsage> ProcessUsage(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream statm(base + "/statm");
  std::uint64_t size_pages = 0;
  std::uint64_t resident_pages = 0;
  if (!(statm >> size_pages >> resident_pages)) return std::nullopt;
  std::ifstream stat_file(base + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  // After the name: state, then ten fields, then user and system time in clock ticks.
  std::istringstream fields(stat.substr(name_end + 1));
  std::string skipped;
  for (int i = 0; i < 11 && fields >> skipped; ++i) {
  }
  std::uint64_t user_ticks = 0;
  std::uint64_t system_ticks = 0;
  if (!(fields >> user_ticks >> system_ticks)) return std::nullopt;
  const auto ticks_per_second = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  const auto page_size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return ResourceUsage{
      resident_pages * page_size,
      std::chrono::nanoseconds((user_ticks + system_ticks) * 1'000'000'000 / ticks_per_second)};
}

// Kills the child's whole process group, but never after the child has been reaped (its pid
// could belong to someone else by then).
class GroupKiller {
 public:
  explicit GroupKiller(pid_t pid) : pid_(pid) {}
  void Kill() {
    std::lock_guard lock(mutex_);
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }
  // Nothing once reaped, for the same reason.
  std::optional<ResourceUsage> Usage() {
    std::lock_guard lock(mutex_);
    if (reaped_) return std::nullopt;
    return ProcessUsage(pid_);
  }
  void MarkReaped() {
    std::lock_guard lock(mutex_);
    reaped_ = true;
  }

 private:
  std::mutex mutex_;
  pid_t pid_;
  bool reaped_ = false;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return PosixError("pipe", errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<std::string> EnvironmentEntries(const EnvironmentMap& environment) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> PointerArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> ArgumentTexts(const ProcessSpec& spec) {
  std::vector<std::string> texts{spec.program};
  texts.insert(texts.end(), spec.args.begin(), spec.args.end());
  return texts;
}

// Every platform's refusals, and a raw command line, which only Windows knows.
Status CheckPosixSpec(const ProcessSpec& spec, StartKind kind) {
  if (spec.raw_command_line) {
    return Error("start " + spec.program +
                 ": a raw command line is for Windows only; give an argument vector");
  }
  return CheckSpec(spec, kind);
}

// The child's side of SpawnEndingWithAgent, between fork and exec: async-signal-safe calls only.
[[noreturn]] void BecomeChild(const ProcessSpec& spec, char* const* argv, char* const* envp,
                              pid_t agent, int stdout_fd, int stderr_fd, int report_fd) {
  // Killed when the agent's thread that started it ends, however the agent ends; an agent that
  // died before this line leaves it re-parented already.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != agent) ::_exit(127);
  ::setpgid(0, 0);
  if (spec.limits.cpu_time.count() > 0) {
    // SIGXCPU at the limit, SIGKILL a second later for a child that catches it.
    const auto seconds = static_cast<rlim_t>(spec.limits.cpu_time.count());
    const rlimit cpu{seconds, seconds + 1};
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0) {
      const int error = errno;
      (void)!::write(report_fd, &error, sizeof error);
      ::_exit(127);
    }
  }
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
  for (const int signal_number : {SIGINT, SIGTERM, SIGPIPE}) ::signal(signal_number, SIG_DFL);
  const int null_in = ::open("/dev/null", O_RDONLY);
  const int null_out = stderr_fd < 0 ? ::open("/dev/null", O_WRONLY) : stderr_fd;
  if (null_in < 0 || null_out < 0 || ::dup2(null_in, STDIN_FILENO) < 0 ||
      ::dup2(stdout_fd, STDOUT_FILENO) < 0 || ::dup2(null_out, STDERR_FILENO) < 0) {
    const int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
  }
  ::execve(spec.program.c_str(), argv, envp);
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// A child that ends with the agent (a Linux parent-death signal): posix_spawn cannot ask for it,
// so the child is forked and set up by hand. Only what is prepared before the fork is used after.
Result<pid_t> SpawnEndingWithAgent(const ProcessSpec& spec, int stdout_fd, int stderr_fd) {
  std::vector<std::string> argv_texts = ArgumentTexts(spec);
  std::vector<char*> argv = PointerArray(argv_texts);
  std::vector<std::string> env_texts = EnvironmentEntries(spec.environment);
  std::vector<char*> envp = PointerArray(env_texts);
  Result<Pipe> report = MakePipe();  // close-on-exec: empty at end of file when exec succeeded
  if (!report.ok()) return report.error();
  const pid_t agent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return PosixError("fork/exec " + spec.program, errno);
  if (pid == 0) {
    BecomeChild(spec, argv.data(), envp.data(), agent, stdout_fd, stderr_fd,
                report->write_end.get());
  }
  report->write_end.reset();
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report->read_end.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return pid;
  int ignored = 0;
  while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
  }
  return PosixError("fork/exec " + spec.program, child_error);
}

Result<pid_t> Spawn(const ProcessSpec& spec, int stdout_fd, int stderr_fd) {
  if (spec.ends_with_agent) return SpawnEndingWithAgent(spec, stdout_fd, stderr_fd);
  SpawnFileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO);
  if (stderr_fd >= 0) {
    ::posix_spawn_file_actions_adddup2(actions.get(), stderr_fd, STDERR_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  SpawnAttributes attributes;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGINT);
  sigaddset(&default_signals, SIGTERM);
  sigaddset(&default_signals, SIGPIPE);
  ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  ::posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
  ::posix_spawnattr_setpgroup(attributes.get(), 0);
  ::posix_spawnattr_setflags(
      attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts = ArgumentTexts(spec);
  std::vector<char*> argv = PointerArray(argv_texts);
  std::vector<std::string> env_texts = EnvironmentEntries(spec.environment);
  std::vector<char*> envp = PointerArray(env_texts);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, spec.program.c_str(), actions.get(), attributes.get(),
                               argv.data(), envp.data());
  if (rc != 0) return PosixError("fork/exec " + spec.program, rc);
  return pid;
}

// Drains both pipes until each reaches end of file; a single thread, so neither can fill up.
void ReadBoth(int stdout_fd, int stderr_fd, ProcessOutput& output) {
  pollfd fds[2] = {{stdout_fd, POLLIN, 0}, {stderr_fd, POLLIN, 0}};
  std::string* sinks[2] = {&output.stdout_text, &output.stderr_text};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
  }
}

int WaitForExit(pid_t pid, GroupKiller& killer) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  killer.MarkReaped();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads the child's end of a pipe; an error reads as the end.
class PipeSource final : public ByteSource {
 public:
  explicit PipeSource(int fd) : fd_(fd) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::size_t{0};
    }
  }

 private:
  int fd_;
};

void DrainToEnd(ByteSource& source) {
  char buffer[65536];
  for (;;) {
    const Result<std::size_t> n = source.Read(buffer);
    if (!n.ok() || *n == 0) return;
  }
}

// The system's own enforcement of the CPU time limit, told to the watch.
void NoteSystemVerdict(const ProcessSpec& spec, int status, ResourceWatch& watch) {
  watch.Stop();
  if (spec.limits.cpu_time.count() > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
    watch.Note(CpuTimeLimitError(spec.limits.cpu_time));
  }
}

ResourceWatch WatchOf(const ProcessSpec& spec, GroupKiller& killer) {
  return ResourceWatch(
      spec.limits, [&killer] { return killer.Usage(); }, [&killer] { killer.Kill(); });
}

Status OutcomeOf(const Context& ctx, int status, const ResourceWatch& watch) {
  if (std::optional<Error> verdict = watch.Verdict()) return *verdict;
  if (auto err = ctx.Err()) return *err;
  if (WIFSIGNALED(status)) return Error(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  const unsigned long code =
      WIFEXITED(status) ? static_cast<unsigned long>(WEXITSTATUS(status)) : 1;
  if (code != 0) return ExitStatusError(code);
  return {};
}

}  // namespace

Status StreamProcess(const Context& ctx, const ProcessSpec& spec, const OutputConsumer& consume) {
  if (Status checked = CheckPosixSpec(spec, StartKind::kStreamed); !checked.ok()) return checked;
  if (auto err = ctx.Err()) return *err;
  Result<Pipe> out_pipe = MakePipe();
  if (!out_pipe.ok()) return out_pipe.error();
  Result<pid_t> pid = Spawn(spec, out_pipe->write_end.get(), -1);
  out_pipe->write_end.reset();
  if (!pid.ok()) return pid.error();

  GroupKiller killer(*pid);
  ResourceWatch watch = WatchOf(spec, killer);
  int status = 0;
  {
    const Context::Registration kill_on_cancel = ctx.OnCancel([&killer] { killer.Kill(); });
    PipeSource source(out_pipe->read_end.get());
    try {
      consume(source);
    } catch (...) {
      killer.Kill();
      WaitForExit(*pid, killer);
      throw;
    }
    DrainToEnd(source);
    status = WaitForExit(*pid, killer);
  }
  NoteSystemVerdict(spec, status, watch);
  return OutcomeOf(ctx, status, watch);
}

Result<ProcessOutput> Execute(const Context& ctx, const ProcessSpec& spec) {
  if (Status checked = CheckPosixSpec(spec, StartKind::kCaptured); !checked.ok()) {
    return checked.error();
  }
  if (auto err = ctx.Err()) return *err;

  Result<Pipe> out_pipe = MakePipe();
  if (!out_pipe.ok()) return out_pipe.error();
  Pipe err_pipe;
  if (spec.capture_stderr) {
    Result<Pipe> made = MakePipe();
    if (!made.ok()) return made.error();
    err_pipe = std::move(*made);
  }

  Result<pid_t> pid = Spawn(spec, out_pipe->write_end.get(), err_pipe.write_end.get());
  out_pipe->write_end.reset();
  err_pipe.write_end.reset();
  if (!pid.ok()) return pid.error();

  GroupKiller killer(*pid);
  ResourceWatch watch = WatchOf(spec, killer);
  ProcessOutput output;
  int status = 0;
  {
    const Context::Registration kill_on_cancel = ctx.OnCancel([&killer] { killer.Kill(); });
    ReadBoth(out_pipe->read_end.get(), err_pipe.read_end.get(), output);
    status = WaitForExit(*pid, killer);
  }
  NoteSystemVerdict(spec, status, watch);
  if (std::optional<Error> verdict = watch.Verdict()) return *verdict;
  if (auto err = ctx.Err()) return *err;
  if (WIFSIGNALED(status)) return Error(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  output.exit_code = WIFEXITED(status) ? static_cast<unsigned long>(WEXITSTATUS(status)) : 1;
  return output;
}

Status StartDetached(const ProcessSpec& spec) {
  if (Status checked = CheckPosixSpec(spec, StartKind::kDetached); !checked.ok()) return checked;
  SpawnFileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  SpawnAttributes attributes;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> argv_texts = ArgumentTexts(spec);
  std::vector<char*> argv = PointerArray(argv_texts);
  std::vector<std::string> env_texts = EnvironmentEntries(spec.environment);
  std::vector<char*> envp = PointerArray(env_texts);
  pid_t pid = 0;
  // Not waited for: it is reaped by the system once this process, which is about to end, is gone.
  const int rc = ::posix_spawn(&pid, spec.program.c_str(), actions.get(), attributes.get(),
                               argv.data(), envp.data());
  if (rc != 0) return PosixError("fork/exec " + spec.program, rc);
  return {};
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace kelvarin::platform

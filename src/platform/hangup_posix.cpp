/*
 * Turns SIGHUP into something a thread can wait for: the handler writes a byte to a pipe, and Wait
 * polls that pipe beside a second one, which gets a byte when the context is cancelled. The
 * handler finds its pipe through a process-wide atomic, set before the handler is installed and
 * cleared after the old action is back.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/hangup.hpp"
#include "platform/posix_util.hpp"

namespace kelvarin::platform {

namespace {

// The signal handler may only write to a descriptor; this is the one it writes to.
std::atomic<int> g_hangup_pipe_write{-1};

extern "C" void OnHangup(int) {
  // The signal may land between a call and the interrupted code's look at errno, so the write must
  // not change it.
  const int saved_errno = errno;
  const int fd = g_hangup_pipe_write.load();
  const char byte = 1;
  if (fd >= 0) [[maybe_unused]]
    const auto ignored = ::write(fd, &byte, 1);
  errno = saved_errno;
}

// Non-blocking ends keep a full pipe from stalling the handler, and let Drain stop once the pipe
// is empty.
bool MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

void Drain(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

struct HangupWatch::Impl {
  UniqueFd signal_read, signal_write, wake_read, wake_write;
  struct sigaction old_hup {};
  bool installed = false;
};

HangupWatch::HangupWatch() : impl_(std::make_unique<Impl>()) {
  // On failure installed stays false and SIGHUP keeps its previous action; Wait then only waits
  // for the context.
  if (!MakePipe(impl_->signal_read, impl_->signal_write) ||
      !MakePipe(impl_->wake_read, impl_->wake_write)) {
    return;
  }
  g_hangup_pipe_write.store(impl_->signal_write.get());
  struct sigaction action {};
  action.sa_handler = OnHangup;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  impl_->installed = ::sigaction(SIGHUP, &action, &impl_->old_hup) == 0;
}

HangupWatch::~HangupWatch() {
  if (impl_->installed) ::sigaction(SIGHUP, &impl_->old_hup, nullptr);
  g_hangup_pipe_write.store(-1);
}

bool HangupWatch::Wait(const Context& ctx) {
  if (!impl_->installed) {
    ctx.Wait();
    return false;
  }
  const int wake_fd = impl_->wake_write.get();
  const Context::Registration wake = ctx.OnCancel([wake_fd] {
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(wake_fd, &byte, 1);
  });
  pollfd fds[2] = {{impl_->signal_read.get(), POLLIN, 0}, {impl_->wake_read.get(), POLLIN, 0}};
  for (;;) {
    if (ctx.Done()) return false;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      ctx.Wait();
      return false;
    }
    // Checked again after the poll so that cancellation wins over a hang-up that is ready at the
    // same time.
    if (ctx.Done()) return false;
    if (fds[0].revents != 0) {
      // Three hang-ups since the last call leave three bytes; emptying the pipe makes them one
      // true result.
      Drain(impl_->signal_read.get());
      return true;
    }
  }
}

}  // namespace kelvarin::platform

/*
 * Cancels a context on SIGINT or SIGTERM without doing so inside the signal handler. The handler
 * only writes a byte to a pipe; a watcher thread polls that pipe and a stop pipe, and cancels from
 * ordinary thread code. The destructor uses the stop pipe to end the thread and joins it before
 * the descriptors go away.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/interrupt.hpp"
#include "platform/posix_util.hpp"

namespace kelvarin::platform {

namespace {

// The signal handler may only write to a descriptor; this is the one it writes to.
std::atomic<int> g_signal_pipe_write{-1};

extern "C" void OnSignal(int) {
  // Keeps the interrupted code's errno intact across the write.
  const int saved_errno = errno;
  const int fd = g_signal_pipe_write.load();
  const char byte = 1;
  if (fd >= 0) [[maybe_unused]]
    const auto ignored = ::write(fd, &byte, 1);
  errno = saved_errno;
}

}  // namespace

struct InterruptWatch::Impl {
  UniqueFd signal_read, signal_write, stop_read, stop_write;
  struct sigaction old_int {
  }, old_term{};
  std::thread watcher;
};

InterruptWatch::InterruptWatch(Context ctx) : impl_(std::make_unique<Impl>()) {
  int signal_fds[2];
  int stop_fds[2];
  if (::pipe2(signal_fds, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(stop_fds, O_CLOEXEC) != 0) return;
  impl_->signal_read.reset(signal_fds[0]);
  impl_->signal_write.reset(signal_fds[1]);
  impl_->stop_read.reset(stop_fds[0]);
  impl_->stop_write.reset(stop_fds[1]);
  g_signal_pipe_write.store(impl_->signal_write.get());

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &impl_->old_int);
  ::sigaction(SIGTERM, &action, &impl_->old_term);

  // The thread takes copies of the context and the descriptor numbers, not of their owners, so
  // Impl must outlive it.
  impl_->watcher =
      std::thread([ctx, signal_fd = impl_->signal_read.get(), stop_fd = impl_->stop_read.get()] {
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
          if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
          // Stop is looked at first: if a signal is pending as well, destruction ends the thread
          // without cancelling.
          if (fds[1].revents != 0) return;
          if (fds[0].revents != 0) {
            ctx.Cancel();
            // One cancellation is enough; later signals only add bytes to the non-blocking pipe.
            return;
          }
        }
      });
}

InterruptWatch::~InterruptWatch() {
  // No thread means the constructor returned before installing its handlers, so there is nothing
  // to restore.
  if (!impl_->watcher.joinable()) return;
  ::sigaction(SIGINT, &impl_->old_int, nullptr);
  ::sigaction(SIGTERM, &impl_->old_term, nullptr);
  g_signal_pipe_write.store(-1);
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(impl_->stop_write.get(), &byte, 1);
  impl_->watcher.join();
}

}  // namespace kelvarin::platform

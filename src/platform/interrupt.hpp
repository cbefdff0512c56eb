// While an InterruptWatch lives, the process's interrupt and terminate requests cancel its
// context: SIGINT and SIGTERM on POSIX; Ctrl-C, Ctrl-Break, console close, log-off and shut-down
// on Windows. Only one may exist at a time; create it on the main thread.
#pragma once

#include <memory>

#include "base/context.hpp"

namespace kelvarin::platform {

class InterruptWatch {
 public:
  explicit InterruptWatch(Context ctx);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvarin::platform

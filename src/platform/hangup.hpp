// Hang-up signals as requests to reload the configuration. While a HangupWatch lives, SIGHUP no
// longer ends the process; Wait returns true once one or more have arrived since the last Wait,
// or false when its context fires first. Windows raises no hang-up signal to a console program
// or a service: there Wait only waits for the context. Only one may exist at a time; Wait is
// called from one thread.
#pragma once

#include <memory>

#include "base/context.hpp"

namespace kelvarin::platform {

class HangupWatch {
 public:
  HangupWatch();
  ~HangupWatch();
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  bool Wait(const Context& ctx);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvarin::platform

/*
 * Fallback finalizer launcher: it ignores both ids, starts nothing and returns a fixed error.
 */
#include "daemon/finalizer.hpp"

namespace kelvarin::daemon {

Status FinalizerUnavailable(const std::string& /*command_id*/, const std::string& /*device_id*/) {
  return Error(kErrFinalizerUnavailable);
}

}  // namespace kelvarin::daemon

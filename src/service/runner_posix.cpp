/*
 * Runs the daemon directly in the caller's thread until it returns, with no service manager
 * involved.
 */
#include "service/runner.hpp"

namespace kelvarin::service {

bool DaemonNeedsServiceManager() { return false; }

Status RunDaemonAsService(const Context& ctx, ServiceSession*, const Dependencies&,
                          DaemonRunner daemon_start) {
  return daemon_start(ctx);
}

}  // namespace kelvarin::service

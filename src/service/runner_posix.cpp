#include "service/runner.hpp"

namespace kelvarin::service {

Status RunDaemonAsService(const Context& ctx, const Dependencies&, DaemonRunner daemon_start) {
  return daemon_start(ctx);
}

}  // namespace kelvarin::service

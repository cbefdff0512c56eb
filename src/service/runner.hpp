// Runs the collection daemon the way this platform runs a service. Windows: only in a process the
// Service Control Manager started (otherwise "service is not running"), connected to it through
// the service dispatcher, with the logger writing to the Event Log; `ctx` is not used, since the
// service's own stop and shutdown requests end the daemon. Elsewhere: in the foreground until
// `ctx` fires, as a systemd unit runs.
#pragma once

#include "base/context.hpp"
#include "base/error.hpp"
#include "service/collector_service.hpp"
#include "service/manager.hpp"

namespace kelvarin::service {

Status RunDaemonAsService(const Context& ctx, const Dependencies& dependencies,
                          DaemonRunner daemon_start);

}  // namespace kelvarin::service

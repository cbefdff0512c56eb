// Runs the collection daemon the way this platform runs a service. Windows: only in a process the
// Service Control Manager started (otherwise "service is not running"), served through the
// session connected at the process's start; `ctx` is not used, since the service's own stop and
// shutdown requests end the daemon. Elsewhere: in the foreground until `ctx` fires, as a systemd
// unit runs.
#pragma once

#include "base/context.hpp"
#include "base/error.hpp"
#include "service/collector_service.hpp"
#include "service/dependencies.hpp"
#include "service/session.hpp"

namespace kelvarin::service {

// Whether the daemon can only run as a service the service manager started (Windows).
bool DaemonNeedsServiceManager();

Status RunDaemonAsService(const Context& ctx, ServiceSession* session,
                          const Dependencies& dependencies, DaemonRunner daemon_start);

}  // namespace kelvarin::service

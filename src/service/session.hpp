// This process's conversation with the system's service manager, when the manager started it.
// Connected first thing, before the configuration is read, so that the manager hears of the start
// at once and learns how a failed start ended: the start-up checks then run while the service
// reports START_PENDING (pending_start.hpp), and either the daemon is served or the start ends
// as STOPPED with kExitStartFailed. Windows only: elsewhere no manager starts the agent this way.
// Used from the main thread; the service's own thread lives inside.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "service/collector_service.hpp"

namespace kelvarin::service {

class ServiceSession {
 public:
  virtual ~ServiceSession() = default;  // ends a start neither served nor failed as stopped, 0

  // Reports RUNNING and serves `service` (its daemon, stop and shutdown) until the service has
  // reported STOPPED.
  virtual Status Serve(CollectorService& service) = 0;
  // Ends a start that did not reach the daemon: STOPPED with `exit`.
  virtual void EndStart(ServiceExit exit) = 0;
};

// Whether this process was started by the service manager (its parent is the manager).
bool StartedByServiceManager();

// The session, when the service manager started this process; none otherwise. `name` is the
// service's name (a process of its own runs one service, whose name the manager knows anyway).
Result<std::unique_ptr<ServiceSession>> ConnectToServiceManager(std::string_view name);

}  // namespace kelvarin::service

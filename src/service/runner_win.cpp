#include <windows.h>

#include "service/runner.hpp"

namespace kelvarin::service {

bool DaemonNeedsServiceManager() { return true; }

Status RunDaemonAsService(const Context&, ServiceSession* session, const Dependencies& dependencies,
                          DaemonRunner daemon_start) {
  if (session == nullptr) return Error("service is not running");
  CollectorService service(std::move(daemon_start), dependencies.Logger,
                           std::make_shared<SystemClock>());
  const Status served = session->Serve(service);
  if (service.DaemonStillRunning()) {
    // The service is reported stopped; a daemon still winding down must not outlive what it uses.
    dependencies.Logger->Error().Msg("daemon did not end after the service stopped; exiting");
    ::TerminateProcess(::GetCurrentProcess(), 0);
  }
  return served;
}

}  // namespace kelvarin::service

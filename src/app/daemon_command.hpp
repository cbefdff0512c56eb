// The `daemon` command: the collection daemon as this platform's service (the Windows service, or
// a foreground process elsewhere), with a watcher that reloads the configuration on a hang-up
// signal.
#pragma once

#include <memory>
#include <thread>

#include "app/state.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "daemon/daemon.hpp"
#include "daemon/restart_record.hpp"
#include "footprint/footprint.hpp"
#include "platform/hangup.hpp"
#include "platform/process.hpp"

namespace kelvarin::app {

Status RunDaemon(const Context& ctx, State& state);

// Reloads the State's configuration on the first hang-up signal (later ones find the reload
// queue full); watches on its own thread until `ctx` fires or the watcher is destroyed.
class ReloadWatcher {
 public:
  ReloadWatcher(const Context& ctx, State& state);
  ~ReloadWatcher();
  ReloadWatcher(const ReloadWatcher&) = delete;
  ReloadWatcher& operator=(const ReloadWatcher&) = delete;

 private:
  void Watch(State& state);

  const Context ctx_;
  platform::HangupWatch hangups_;
  std::thread thread_;  // last: starts once the members it uses exist
};

// The collection daemon of this State with the production collaborators and the user agent.
std::unique_ptr<daemon::Daemon> NewCollectorDaemon(State& state);
// The hidden `restart-service` command: restarts the agent's service. The daemon starts it as a
// detached process with exactly that argument, since the service's own process ends with the
// stop and could not ask for the start.
// Its records go to the Event Log, since it has no console. An update waiting to be proved is
// verified by this restart, and rolled back when the new version does not come up healthy.
Status RestartServiceCommand(const Context& ctx, State& state);
// The helper's work: restarts the manager's service and logs how that went. When the restart
// fails, a service left stopped is started again, and the reason is kept in `record` (when given)
// for the next instance to report.
Status RestartAndReport(service::Manager& manager, const logging::Logger& logger,
                        daemon::RestartRecord* record);
// What the daemon's restart does: the helper above, once the service is known to exist (so that a
// restart with no service to restart fails where it is logged). It runs from this very executable,
// or from the previous one while an update waits to be proved: the version that is known to work
// is the one to judge the new one and put itself back.
Status StartRestartHelper(service::Manager& manager, const std::string& service_name,
                          const std::shared_ptr<footprint::Footprint>& footprint);
// The executable the helper runs from.
Result<std::string> RestartHelperExecutable(const std::shared_ptr<footprint::Footprint>& footprint);
// How the helper is started from `executable`: detached, out of the service's job, with the
// agent's environment less its secrets.
platform::ProcessSpec RestartHelperSpec(const std::string& executable);

// The daemon entry the service runner calls: runs `collector` until ctx fires.
Status StartCollectorDaemon(const Context& ctx, daemon::Daemon& collector);

}  // namespace kelvarin::app

// Where the backend's commands are carried out: `Dispatch` runs one command by its exact type
// and gives the outcome to report. It holds what the commands change beyond collection (the
// remote-uninstall flag) and reaches the rest through what it is given: the collection unit
// (sync-now, the ingestion switch), the device id, the restart scheduler, the self-updater and
// the finalizer seam.
// Thread-safe: the flag is atomic; the collaborators are thread-safe themselves.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "daemon/collector.hpp"
#include "daemon/finalizer.hpp"
#include "daemon/restart.hpp"
#include "daemon/restart_record.hpp"
#include "daemon/self_updater.hpp"
#include "models/records.hpp"
#include "selfupdate/update_record.hpp"

namespace kelvarin::daemon {

// The outcome of a command the service's stop cut short.
inline constexpr std::string_view kCancelledByStop = "cancelled by service stop";

struct DispatchTargets {
  Collector& collector;
  RestartScheduler& restart;
  std::shared_ptr<RestartRecord> restart_record;  // null: a restart's outcome is not kept
  std::function<std::string()> device_id;         // handed to the finalizer
  std::shared_ptr<SelfUpdater> updater;           // null until self-update exists in this build
  // Where an applied update waits to be proved; null: the ordering command is not kept with it.
  std::shared_ptr<selfupdate::UpdateRecord> update_record;
  FinalizerSpawner spawn_finalizer;  // empty: FinalizerUnavailable
  LoggerSource logger;
};

class Dispatcher {
 public:
  explicit Dispatcher(DispatchTargets targets);

  // Runs the command (`sync-now` to its end, on this thread) and gives status, result, error.
  models::CommandResult Dispatch(const Context& ctx, const std::string& command_id,
                                 const std::string& type);

  // The remote-uninstall flag: MarkUninstalling sets it and tells whether this call did.
  bool MarkUninstalling();
  void ClearUninstalling() { uninstalling_.store(false); }
  bool Uninstalling() const { return uninstalling_.load(); }
  // Launches the uninstall finalizer through the seam.
  Status SpawnFinalizer(const std::string& command_id, const std::string& device_id) const;

 private:
  models::CommandResult Restart(const Context& ctx, const std::string& command_id);
  models::CommandResult SyncNow(const Context& ctx, const std::string& command_id);
  models::CommandResult Uninstall(const std::string& command_id);
  models::CommandResult AgentUpdate(const Context& ctx, const std::string& command_id);

  DispatchTargets targets_;
  std::atomic<bool> uninstalling_{false};
};

}  // namespace kelvarin::daemon

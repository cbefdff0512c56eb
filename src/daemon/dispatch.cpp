/*
 * Turns a backend command into an action and a status, result and error to report. Dispatch logs
 * the command, then picks a handler by exact type, and an unknown type gives a failed result.
 * Commands that end in a restart or an uninstall answer "in_progress", because their outcome is
 * only known later; to that end the command id is noted in a record before a restart is scheduled.
 * The uninstall flag is the state kept here between commands, and it admits one uninstall at a
 * time.
 */
#include "daemon/dispatch.hpp"

#include <utility>

namespace kelvarin::daemon {

namespace {

models::CommandResult Failed(std::string error) { return {"failed", "", std::move(error)}; }

}  // namespace

Dispatcher::Dispatcher(DispatchTargets targets) : targets_(std::move(targets)) {
  // Filled in once here, so SpawnFinalizer can call the seam without checking for an empty
  // function, which would throw.
  if (!targets_.spawn_finalizer) targets_.spawn_finalizer = FinalizerUnavailable;
}

models::CommandResult Dispatcher::Dispatch(const Context& ctx, const std::string& command_id,
                                           const std::string& type) {
  targets_.logger()
      ->Info()
      .Str("command_id", command_id)
      .Str("type", type)
      .Msg("Dispatching command");
  if (type == "restart") return Restart(ctx, command_id);
  if (type == "sync-now") return SyncNow(ctx, command_id);
  if (type == "uninstall") return Uninstall(command_id);
  if (type == "agent-update") return AgentUpdate(ctx, command_id);
  return Failed("unsupported command type: " + type);
}

models::CommandResult Dispatcher::Restart(const Context& ctx, const std::string& command_id) {
  // Noting comes before scheduling, since a restart could otherwise begin before the command id is
  // kept.
  if (targets_.restart_record) {
    // Kept so that the restarted instance reports the outcome; the restart goes ahead without.
    if (Status noted = targets_.restart_record->Note(command_id); !noted.ok()) {
      targets_.logger()
          ->Warn()
          .Err(noted.error())
          .Str("command_id", command_id)
          .Msg("restart outcome cannot be kept; the backend will not hear it");
    }
  }
  targets_.restart.Schedule(ctx);
  return {"in_progress", "restart scheduled", ""};
}

models::CommandResult Dispatcher::SyncNow(const Context& ctx, const std::string& command_id) {
  if (!targets_.collector.IngestEnabled()) return Failed("ingestion is disabled");
  const Status ran = targets_.collector.RunOnce(ctx, command_id);
  // Checked before the run's own status, so a stop during the run is reported as a cancellation
  // and not as whatever error it caused.
  if (ctx.Done()) return Failed(std::string(kCancelledByStop));
  if (!ran.ok()) return Failed(ran.error().Message());
  return {"done", "sync completed", ""};
}

models::CommandResult Dispatcher::Uninstall(const std::string& command_id) {
  // On success the flag stays set, so a repeated uninstall gets this answer and launches no second
  // finalizer.
  if (!MarkUninstalling()) return {"in_progress", "uninstall already in progress", ""};
  // Collection is halted before the launch, so no new sync-now is accepted while the finalizer
  // starts.
  targets_.collector.SetIngestEnabled(false);
  // The device id is asked for at this moment because it is resolved only during Start, after the
  // dispatcher was built.
  if (Status spawned = SpawnFinalizer(command_id, targets_.device_id()); !spawned.ok()) {
    // Collection stays off: the backend's next desired state decides.
    ClearUninstalling();
    return Failed("spawn-finalizer: " + spawned.error().Message());
  }
  return {"in_progress", "collection halted; finalizer launched", ""};
}

models::CommandResult Dispatcher::AgentUpdate(const Context& ctx, const std::string& command_id) {
  if (!targets_.updater) return Failed("self-update not initialized");
  // The updater is told not to restart, so that the command id can be noted first and the restart
  // scheduled below.
  Result<UpdateResult> update = targets_.updater->UpdateNow(ctx, /*restart=*/false);
  if (!update.ok()) return Failed(update.error().Message());
  // Nothing was installed, so the command is finished at once and no restart follows.
  if (!update->Updated) return {"done", "already on latest version", ""};
  if (targets_.update_record) {
    // So that a rollback is reported as this command's outcome.
    if (Status noted = targets_.update_record->NoteCommand(command_id); !noted.ok()) {
      targets_.logger()
          ->Warn()
          .Err(noted.error())
          .Str("command_id", command_id)
          .Msg("the update's command cannot be kept; a rollback is reported without it");
    }
  }
  targets_.restart.Schedule(ctx);
  return {"in_progress", "agent update to " + update->LatestVersion + " applied, restarting", ""};
}

bool Dispatcher::MarkUninstalling() {
  bool expected = false;
  // Compare and set is one atomic step: of two simultaneous calls, one swaps false to true and the
  // other finds true and returns false.
  return uninstalling_.compare_exchange_strong(expected, true);
}

Status Dispatcher::SpawnFinalizer(const std::string& command_id,
                                  const std::string& device_id) const {
  return targets_.spawn_finalizer(command_id, device_id);
}

}  // namespace kelvarin::daemon

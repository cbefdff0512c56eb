#include "app/daemon_command.hpp"

#include "app/gates.hpp"
#include "app/self_update.hpp"
#include "app/uninstall_commands.hpp"
#include "config/child_environment.hpp"
#include "footprint/footprint.hpp"
#include "logging/event_log_writer.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "selfupdate/update_record.hpp"
#include "selfupdate/update_verification.hpp"
#include "service/runner.hpp"

namespace kelvarin::app {

ReloadWatcher::ReloadWatcher(const Context& ctx, State& state)
    : ctx_(ctx.WithCancel()), thread_([this, &state] { Watch(state); }) {}

ReloadWatcher::~ReloadWatcher() {
  ctx_.Cancel();
  thread_.join();
}

void ReloadWatcher::Watch(State& state) {
  while (hangups_.Wait(ctx_)) {
    if (!state.TryQueueReload()) continue;
    state.Logger->Debug().Msg("reload signal received...");
    if (Status reloaded = ReloadConfig(ctx_, state); !reloaded.ok())
      state.Logger->Error().Err(reloaded.error()).Msg("failed reloading config");
  }
  state.Logger->Debug().Msg("shutdown signal received...");
}

std::unique_ptr<daemon::Daemon> NewCollectorDaemon(State& state) {
  daemon::Seams seams;
  seams.osquery_runner = state.OSQueryRunner;
  seams.clock = state.Clock;
  seams.restart_service = [manager = state.sm(),
                           footprint = state.Footprint()](const std::string& service_name) {
    return StartRestartHelper(*manager, service_name, footprint);
  };
  seams.spawn_finalizer = FinalizerSpawnerFor(state);
  const std::shared_ptr<daemon::SelfUpdater> updater = NewDaemonSelfUpdater(state);
  seams.updater = updater;
  std::unique_ptr<daemon::Daemon> collector =
      daemon::Daemon::New(daemon::Dependencies{state.Config, state.Logger, state.HTTPClient,
                                               state.Token, state.sm(), state.Info.Version},
                          std::move(seams));
  collector->SetUserAgent(state.UserAgent());
  collector->SetOnConfigReload([&state] { ConfigureShipper(state); });
  daemon::Daemon& polling = *collector;
  collector->AddBackgroundTask({"command poller", daemon::TaskStage::kDevice,
                                [&polling](const Context& ctx) { polling.CommandLoop(ctx); }});
  collector->AddBackgroundTask(
      {"update checker", daemon::TaskStage::kLate,
       [updater](const Context& ctx) { updater->StartPeriodicCheck(ctx); }});
  return collector;
}

Status RestartServiceCommand(const Context& ctx, State& state) {
  // Started detached, the helper has no console: what it has to say goes to the Event Log.
  [[maybe_unused]] const Status attached = state.AttachEventLog(/*keep_shipper=*/false);
  const std::shared_ptr<footprint::Footprint> footprint = state.Footprint();
  if (const std::optional<selfupdate::PendingUpdate> update =
          selfupdate::UpdateRecord(footprint).Pending()) {
    return selfupdate::RestartAndVerify(
        ctx, {*state.sm(), footprint, *state.Clock, *state.Logger, {}}, *update);
  }
  daemon::RestartRecord record(footprint);
  return RestartAndReport(*state.sm(), *state.Logger, &record);
}

Status RestartAndReport(service::Manager& manager, const logging::Logger& logger,
                        daemon::RestartRecord* record) {
  const std::string name = manager.GetServiceName();
  Status restarted = manager.RestartService(name);
  if (restarted.ok()) {
    logger.Info().Str("service", name).Msg("Service restarted");
    return restarted;
  }
  logger.Error().Err(restarted.error()).Str("service", name).Msg("Failed to restart service");
  std::string reason = "restart failed: " + restarted.error().Message();
  if (!manager.IsServiceRunning(name)) {
    // It ran when the restart was ordered: brought back as it was, where that still works.
    if (Status started = manager.StartService(name); started.ok()) {
      logger.Warn().Str("service", name).Msg("Service started again after the failed restart");
    } else {
      logger.Error()
          .Err(started.error())
          .Str("service", name)
          .Msg("Service could not be started again after the failed restart");
      reason += "; starting it again failed: " + started.error().Message();
    }
  }
  if (record != nullptr) {
    // The next instance that runs reports it to the backend.
    if (Status noted = record->NoteFailure(reason); !noted.ok()) {
      logger.Warn().Err(noted.error()).Msg("restart outcome could not be kept");
    }
  }
  return restarted;
}

Status StartRestartHelper(service::Manager& manager, const std::string& service_name,
                          const std::shared_ptr<footprint::Footprint>& footprint) {
  // Asked here, where a failure is logged: the detached helper has no console to tell it on.
  if (!manager.ServiceExists(service_name)) {
    return Error("service \"" + service_name + "\" is not installed; nothing to restart");
  }
  // The helper asks its own service manager for the name: nothing from outside reaches its
  // command line.
  Result<std::string> executable = RestartHelperExecutable(footprint);
  if (!executable.ok()) return Wrap("restart helper", executable.error());
  return platform::StartDetached(RestartHelperSpec(*executable));
}

Result<std::string> RestartHelperExecutable(
    const std::shared_ptr<footprint::Footprint>& footprint) {
  if (const std::optional<selfupdate::PendingUpdate> update =
          selfupdate::UpdateRecord(footprint).Pending();
      update && footprint->Files().Inspect(update->previous).ok()) {
    return update->previous;
  }
  return platform::ExecutablePath();
}

platform::ProcessSpec RestartHelperSpec(const std::string& executable) {
  // The helper needs no token to restart a service; the device token stays with the agent.
  return platform::ProcessSpec(executable, {"restart-service"}, config::ChildEnvironment());
}

Status StartCollectorDaemon(const Context& ctx, daemon::Daemon& collector) {
  return collector.Start(ctx);
}

Status RunDaemon(const Context& ctx, State& state) {
  // Built before the watcher starts, so a reload never races the reading of the State.
  const std::unique_ptr<daemon::Daemon> collector = NewCollectorDaemon(state);
  const service::Dependencies dependencies{state.Config, state.Logger};
  // Stopped only once the daemon has ended, so the final flush carries its last records.
  state.Shipper->Start(Context::Background());
  Status result;
  {
    const ReloadWatcher watcher(ctx, state);
    result = service::RunDaemonAsService(ctx, state.Session, dependencies,
                                         [&collector](const Context& daemon_ctx) {
                                           return StartCollectorDaemon(daemon_ctx, *collector);
                                         });
  }
  state.Shipper->Stop();
  return result;
}

}  // namespace kelvarin::app

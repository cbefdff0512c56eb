#include "uninstall/finalizer.hpp"

#include "platform/os_error.hpp"
#include "uninstall/detached.hpp"
#include "uninstall/osquery_removal.hpp"
#include "uninstall/platform_rules.hpp"

namespace kelvarin::uninstall {

namespace {

constexpr int kStopPolls = 60;
constexpr std::chrono::milliseconds kStopPollInterval{500};
// The finalizer keeps to the Windows rules on every build: the agent's folder is the one that
// holds its installed executable.
constexpr std::string_view kFinalizerPlatform = "windows";

bool FailedOtherThanMissing(const Status& status) {
  return !status.ok() && !Is(status.error(), platform::kErrNotFound);
}

}  // namespace

Finalizer::Finalizer(FinalizerSetup setup) : setup_(std::move(setup)) {}

Status Finalizer::Run(const Context& ctx) {
  const FinalizerOps ops = OpsWithDefaults(ctx);
  ops.Sleep(setup_.GracePeriod);
  // Asked before anything goes: the manager makes the agent's folders whenever it is asked for
  // this path, and the bin folder must not come back once it has been removed.
  const Result<std::string> env_file = setup_.ServiceManager->GetEnvironmentFilePath();
  if (Status removed = StopAndRemoveService(ctx, ops); !removed.ok()) return removed;
  Report(ctx, "in_progress", "service and unit removed");
  if (Status wiped = WipeData(ctx, ops); !wiped.ok()) return wiped;
  Report(ctx, "in_progress", "collected data removed");
  if (Status removed = RemoveExecutables(ctx, ops); !removed.ok()) return removed;
  Report(ctx, "done", "agent fully removed");
  // The credentials go last: the backend has been told the outcome with them.
  RemoveCredentialsAndSelf(env_file, ops);
  return {};
}

FinalizerOps Finalizer::OpsWithDefaults(const Context& ctx) const {
  FinalizerOps ops = setup_.Ops;
  const std::shared_ptr<footprint::Footprint> footprint = setup_.footprint;
  const std::shared_ptr<service::Manager> manager = setup_.ServiceManager;
  const logging::LoggerPtr logger = setup_.Logger;
  if (!ops.Remove)
    ops.Remove = [footprint](const std::string& path) { return footprint->RemoveFile(path); };
  if (!ops.RemoveAll)
    ops.RemoveAll = [footprint](const std::string& path) { return footprint->RemoveTree(path); };
  if (!ops.SelfDelete) {
    ops.SelfDelete = [footprint, start = setup_.start_shell](const std::string& path) {
      return uninstall::SelfDelete(*footprint, path, start);
    };
  }
  if (!ops.Sleep) ops.Sleep = [ctx](std::chrono::milliseconds duration) { ctx.WaitFor(duration); };
  if (!ops.WaitStopped) {
    ops.WaitStopped = [manager, sleep = ops.Sleep](const std::string& name) {
      return PollStopped(*manager, name, sleep);
    };
  }
  if (!ops.OSQueryOurs) {
    ops.OSQueryOurs = [footprint, manager, logger, runner = setup_.osquery_runner] {
      return OSQueryIsOurs(manager->GetOSQueryBinaryPath(), footprint->Files(),
                           osquery::RunnerOrDefault(runner), *logger);
    };
  }
  if (!ops.RemoveOSQuery) {
    ops.RemoveOSQuery = [footprint, manager, logger, out = setup_.out] {
      std::ostream discard(nullptr);
      RemoveOSQuery(*footprint, kFinalizerPlatform, manager->GetOSQueryBinaryPath(),
                    out != nullptr ? *out : discard, *logger);
    };
  }
  return ops;
}

Status Finalizer::StopAndRemoveService(const Context& ctx, const FinalizerOps& ops) {
  service::Manager& manager = *setup_.ServiceManager;
  const std::string name = manager.GetServiceName();
  if (manager.ServiceExists(name)) {
    // Whether the stop request went through shows in the wait that follows.
    (void)manager.StopService(name);
    if (Status stopped = ops.WaitStopped(name); !stopped.ok())
      return Fail(ctx, kStepStopService, stopped.error());
  }
  // Asked even when no service was found: the system's answer is what the backend is told.
  if (Status removed = manager.RemoveService(); !removed.ok())
    return Fail(ctx, kStepServiceRemoved, removed.error());
  return {};
}

Status Finalizer::WipeData(const Context& ctx, const FinalizerOps& ops) {
  if (Status wiped = ops.RemoveAll(setup_.DataDir); FailedOtherThanMissing(wiped))
    return Fail(ctx, kStepDataWiped, wiped.error());
  return {};
}

Status Finalizer::RemoveExecutables(const Context& ctx, const FinalizerOps& ops) {
  const std::string binary = setup_.ServiceManager->GetSystemBinaryPath();
  // The self-updater's backup and a log file are worth no failure report.
  (void)ops.Remove(binary + ".bak");
  if (!setup_.LogPath.empty()) (void)ops.Remove(setup_.LogPath);
  if (ops.OSQueryOurs()) ops.RemoveOSQuery();
  if (Status removed = ops.Remove(binary); FailedOtherThanMissing(removed))
    return Fail(ctx, kStepDeleteBinary, removed.error());
  (void)RemoveAgentDataDir(kFinalizerPlatform, binary, ops.RemoveAll);
  return {};
}

void Finalizer::RemoveCredentialsAndSelf(const Result<std::string>& env_file,
                                         const FinalizerOps& ops) {
  if (env_file.ok()) (void)ops.Remove(*env_file);
  if (Status deleted = ops.SelfDelete(setup_.SelfPath); !deleted.ok())
    setup_.Logger->Warn().Err(deleted.error()).Msg("failed to self-delete finalizer binary");
}

void Finalizer::Report(const Context& ctx, std::string status, std::string result) const {
  // The backend learns the outcome from the next report, or the command stays open there.
  (void)setup_.Reporter(ctx, setup_.CommandID,
                        models::CommandResult{std::move(status), std::move(result), ""});
}

Error Finalizer::Fail(const Context& ctx, std::string_view step, Error error) const {
  setup_.Logger->Error()
      .Err(error)
      .Str("step", std::string(step))
      .Msg("uninstall finalizer failed");
  (void)setup_.Reporter(
      ctx, setup_.CommandID,
      models::CommandResult{"failed", "", std::string(step) + ": " + error.Message()});
  return error;
}

Status PollStopped(service::Manager& manager, const std::string& service_name,
                   const std::function<void(std::chrono::milliseconds)>& sleep) {
  for (int poll = 0; poll < kStopPolls; ++poll) {
    if (!manager.IsServiceRunning(service_name)) return {};
    sleep(kStopPollInterval);
  }
  return Error("service " + service_name + " did not stop in time");
}

}  // namespace kelvarin::uninstall

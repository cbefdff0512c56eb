// The finalizer of a remotely ordered uninstall: a copy of the agent, started detached by the
// daemon, that waits a moment, stops and removes the service, wipes the collected data, removes
// the executables and finally the environment file, reports each milestone as the command's
// result, and leaves its own copy to a detached shell. A failed step is reported with its name
// and ends the run. Every act is a replaceable operation (an empty one is the real one), so the
// whole run can be driven in a test. One run per object, on one thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "footprint/footprint.hpp"
#include "logging/logger.hpp"
#include "models/records.hpp"
#include "osquery/command_runner.hpp"
#include "service/manager.hpp"

namespace kelvarin::uninstall {

// Step names, as the failure reports carry them.
inline constexpr std::string_view kStepStopService = "stop-service";
inline constexpr std::string_view kStepServiceRemoved = "service-removed";
inline constexpr std::string_view kStepDataWiped = "data-wiped";
inline constexpr std::string_view kStepDeleteBinary = "delete-binary";

// Sends one command result (in production the command poller's Report).
using ResultReporter = std::function<Status(const Context& ctx, const std::string& command_id,
                                            const models::CommandResult& result)>;

struct FinalizerOps {
  std::function<Status(const std::string& path)> Remove;      // one file
  std::function<Status(const std::string& path)> RemoveAll;   // a tree; a missing one is no error
  std::function<Status(const std::string& path)> SelfDelete;  // once this process has ended
  std::function<Status(const std::string& service_name)> WaitStopped;
  std::function<void(std::chrono::milliseconds duration)> Sleep;
  std::function<bool()> OSQueryOurs;  // whether the installed osquery is the agent's own
  std::function<void()> RemoveOSQuery;
};

struct FinalizerSetup {
  std::shared_ptr<service::Manager> ServiceManager;
  ResultReporter Reporter;
  logging::LoggerPtr Logger;
  std::string CommandID;
  std::string DataDir;  // the collected result files
  std::string LogPath;  // a log file to delete; empty when there is none
  std::string SelfPath;
  std::chrono::milliseconds GracePeriod{3000};  // before the first step
  FinalizerOps Ops;
  // What the real operations act through.
  std::shared_ptr<footprint::Footprint> footprint;
  std::shared_ptr<const osquery::CommandRunner> osquery_runner;  // null: the real one
  footprint::DetachedStarter start_shell;                        // empty: StartDetachedShell
  std::ostream* out = nullptr;                                   // null: nothing printed
};

class Finalizer {
 public:
  explicit Finalizer(FinalizerSetup setup);

  Status Run(const Context& ctx);

 private:
  FinalizerOps OpsWithDefaults(const Context& ctx) const;
  Status StopAndRemoveService(const Context& ctx, const FinalizerOps& ops);
  Status WipeData(const Context& ctx, const FinalizerOps& ops);
  Status RemoveExecutables(const Context& ctx, const FinalizerOps& ops);
  void RemoveCredentialsAndSelf(const Result<std::string>& env_file, const FinalizerOps& ops);
  void Report(const Context& ctx, std::string status, std::string result) const;
  // Logs and reports the failed step; returns `error` unchanged.
  Error Fail(const Context& ctx, std::string_view step, Error error) const;

  const FinalizerSetup setup_;
};

// Asks up to 60 times, `sleep`ing 500 ms between, whether the service has left RUNNING.
Status PollStopped(service::Manager& manager, const std::string& service_name,
                   const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace kelvarin::uninstall

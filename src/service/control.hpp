// The service operations of the manager, over the system's service manager (ServiceSystem):
// whether a service exists and runs, start, stop and restart with bounded waits, creation
// (replacing an earlier service of the same name) and removal, and the details of the status
// report. Every wait goes through the injected clock. Holds only shared, thread-safe
// collaborators: calls may overlap; each opens and closes its own handles.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "logging/logger.hpp"
#include "service/scm.hpp"

namespace kelvarin::service {

inline constexpr std::chrono::seconds kStateChangeTimeout{30};
inline constexpr std::chrono::milliseconds kStatePollInterval{500};
inline constexpr std::chrono::seconds kRemovalTimeout{60};
inline constexpr std::chrono::seconds kRemovalPollInterval{1};
// How long a locked service database is waited out before a start counts as failed.
inline constexpr std::chrono::seconds kLockedDatabaseRetryTime{10};

inline constexpr std::string_view kServiceDisplayName = "Kelvarin Collector";

// Everything CreateService registers for the service `name`.
struct ServiceSpec {
  std::string name;
  std::string executable;  // the program the service runs
  // Made after an earlier service is gone (it creates the agent home on the way).
  std::function<Result<std::string>()> environment_file;
};

// The service description: the product name and its web address.
std::string ServiceDescription();
// The failure actions every created service gets.
RecoveryPolicy DefaultRecoveryPolicy();
// "<executable> daemon --env-file <environment file>", each quoted for CommandLineToArgvW.
std::string ServiceCommandLine(std::string_view executable, std::string_view environment_file);

class ServiceControl {
 public:
  ServiceControl(std::shared_ptr<ServiceSystem> system, std::shared_ptr<Clock> clock,
                 logging::LoggerPtr logger);

  // False on any failure, access denied included.
  bool Exists(std::string_view name) const;
  // True only when the service answers RUNNING; pending states are not running.
  bool IsRunning(std::string_view name) const;
  // Both wait up to kStateChangeTimeout for the state, polling every kStatePollInterval.
  Status Start(std::string_view name) const;
  Status Stop(std::string_view name) const;
  // Stops, and starts only when the stop succeeded.
  Status Restart(std::string_view name) const;
  // Stops and deletes a service of the same name first, waiting up to kRemovalTimeout for the
  // system to let it go; then creates, registers its Event Log source, sets its recovery and
  // starts it without waiting.
  Status Create(const ServiceSpec& spec) const;
  // Removes the Event Log source (a failure only warns) and marks the service for deletion.
  Status Remove(std::string_view name) const;
  // The three text forms of the status report's details.
  std::string Details(std::string_view name) const;

 private:
  Result<std::unique_ptr<ScmConnection>> Connect() const;
  // Asks for `wanted` (kStopped or kRunning) unless the service is there, then waits for it.
  Status MoveTo(std::string_view name, ServiceState wanted) const;
  Status WaitForState(ScmService& service, ServiceState wanted,
                      std::string_view timeout_text) const;
  Status StartRetryingLockedDatabase(ScmService& service) const;
  Status RemoveForRecreation(ScmConnection& connection, std::string_view name) const;
  Status WaitUntilRemoved(std::string_view name) const;
  Status CreateAndConfigure(ScmConnection& connection, const ServiceSpec& spec,
                            const std::string& environment_file) const;
  void Sleep(Clock::Duration duration) const;

  const std::shared_ptr<ServiceSystem> system_;
  const std::shared_ptr<Clock> clock_;
  const logging::LoggerPtr logger_;
};

}  // namespace kelvarin::service

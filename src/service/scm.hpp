// The calls the service operations make on the system's service manager, as a seam: the Service
// Control Manager on Windows, nothing on other systems (connecting fails). Handles are owned by
// the objects returned; an ScmService closes its handle before the ScmConnection it came from
// when the service object is destroyed first (declare the connection first). Objects are used by
// one thread at a time; a ServiceSystem may be shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvarin::service {

// Answers of the system that the operations treat specially.
inline constexpr ErrorKind kErrServiceDatabaseLocked{"the service database is locked"};
inline constexpr ErrorKind kErrSettingUnsupported{"the system does not support this setting"};
inline constexpr ErrorKind kErrScmUnsupported{
    "there is no Service Control Manager on this platform"};

// The Windows SERVICE_STATUS values.
enum class ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

// What a new service is registered with; the rest of its settings are fixed by the system layer
// (own process, automatic start, normal error control, LocalSystem).
struct ServiceDefinition {
  std::string name;
  std::string display_name;
  std::string command_line;
  std::vector<std::string> dependencies;
};

// Restart after each failure, waiting the given delays; the count resets after reset_period.
struct RecoveryPolicy {
  std::vector<std::chrono::milliseconds> restart_delays;
  std::chrono::seconds reset_period{0};
};

struct StoredServiceConfig {
  std::string binary_path;
  std::string display_name;
  std::string description;
  std::uint32_t start_type = 0;  // 2 automatic, 3 manual, 4 disabled
};

// An open service.
class ScmService {
 public:
  virtual ~ScmService() = default;
  virtual Result<ServiceState> QueryState() = 0;
  virtual Result<StoredServiceConfig> QueryConfig() = 0;
  virtual Status Start() = 0;
  virtual Status SendStop() = 0;
  virtual Status Delete() = 0;
  virtual Status SetDescription(std::string_view description) = 0;
  virtual Status SetDelayedAutoStart(bool delayed) = 0;
  virtual Status SetRecovery(const RecoveryPolicy& policy) = 0;
};

// An open connection to the service manager of the local machine, with full access.
class ScmConnection {
 public:
  virtual ~ScmConnection() = default;
  virtual Result<std::unique_ptr<ScmService>> Open(std::string_view name) = 0;
  virtual Result<std::unique_ptr<ScmService>> Create(const ServiceDefinition& definition) = 0;
};

class ServiceSystem {
 public:
  virtual ~ServiceSystem() = default;
  virtual Result<std::unique_ptr<ScmConnection>> Connect() = 0;
  // The Event Log source of a service; registering fails when the source's key already exists.
  virtual Status AddEventLogSource(std::string_view name) = 0;
  virtual Status RemoveEventLogSource(std::string_view name) = 0;
};

std::shared_ptr<ServiceSystem> NewPlatformServiceSystem();

}  // namespace kelvarin::service

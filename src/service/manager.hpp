// The agent's one window onto the machine it is installed on: where things live (installed
// executable, environment file, osquery shell) and what the system's service manager says and
// does. Implementations keep no state of their own and may be shared between threads; tests
// substitute their own Manager. No file that includes <windows.h> may include this one: its
// macros would rename CreateService and StartService there (scripts/check_layers.py checks it).
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "models/records.hpp"
#include "service/dependencies.hpp"

namespace kelvarin::service {

class Manager {
 public:
  virtual ~Manager() = default;

  virtual Status CreateService(const std::string& executable_path) = 0;
  // Creates the agent home directory first.
  virtual Result<std::string> GetEnvironmentFilePath() = 0;
  virtual std::string GetOSQueryBinaryPath() = 0;
  virtual std::string GetServiceFilePath() = 0;
  virtual std::string GetServiceName() = 0;
  // Never fails: problems show as "not installed", not running, or an error line in RawOutput.
  virtual models::ServiceStatus GetServiceStatus() = 0;
  virtual std::string GetSystemBinaryPath() = 0;
  virtual Status InstallServiceUnit(const std::string& path) = 0;
  virtual bool IsServiceRunning(const std::string& name) = 0;
  virtual Status RemoveService() = 0;
  virtual Status RestartService(const std::string& name) = 0;
  virtual bool ServiceExists(const std::string& name) = 0;
  virtual Status StartService(const std::string& name) = 0;
  virtual Status StopService(const std::string& name) = 0;
  // Writes the environment file so that only the system and administrators can read it.
  virtual Status WriteEnvironmentFile(const std::string& text) = 0;
};

// The manager of the platform this build is for.
std::shared_ptr<Manager> NewSystemManager(Dependencies dependencies);

}  // namespace kelvarin::service

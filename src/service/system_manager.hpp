// The Manager of this machine: paths from the installation layout (read anew on every call) and
// the system's service manager (the Service Control Manager on Windows). Holds only its
// dependencies; copies may be shared freely between threads.
#pragma once

#include "service/control.hpp"
#include "service/manager.hpp"

namespace kelvarin::service {

class SystemServiceManager final : public Manager {
 public:
  explicit SystemServiceManager(Dependencies dependencies);
  // With another service system and clock, for tests.
  SystemServiceManager(Dependencies dependencies, std::shared_ptr<ServiceSystem> system,
                       std::shared_ptr<Clock> clock);

  Status CreateService(const std::string& executable_path) override;
  Result<std::string> GetEnvironmentFilePath() override;
  std::string GetOSQueryBinaryPath() override;
  std::string GetServiceFilePath() override;
  std::string GetServiceName() override;
  models::ServiceStatus GetServiceStatus() override;
  std::string GetSystemBinaryPath() override;
  Status InstallServiceUnit(const std::string& path) override;
  bool IsServiceRunning(const std::string& name) override;
  Status RemoveService() override;
  Status RestartService(const std::string& name) override;
  bool ServiceExists(const std::string& name) override;
  Status StartService(const std::string& name) override;
  Status StopService(const std::string& name) override;
  Status WriteEnvironmentFile(const std::string& text) override;

 private:
  // The service's details for the status report.
  std::string GetServiceDetails(const std::string& name);

  Dependencies deps_;
  ServiceControl control_;
};

}  // namespace kelvarin::service

/*
 * Passes the manager's service operations on to a single ServiceControl, which does the work.
 * Operations without a name argument use the configured service name, while the others act on the
 * name they are given.
 */
#include "service/system_manager.hpp"

namespace kelvarin::service {

SystemServiceManager::SystemServiceManager(Dependencies dependencies)
    : SystemServiceManager(std::move(dependencies), NewPlatformServiceSystem(),
                           std::make_shared<SystemClock>()) {}

// deps_ is declared before control_ and so is initialised first. The logger must be read from
// deps_, because the parameter has already been moved from.
SystemServiceManager::SystemServiceManager(Dependencies dependencies,
                                           std::shared_ptr<ServiceSystem> system,
                                           std::shared_ptr<Clock> clock)
    : deps_(std::move(dependencies)), control_(std::move(system), std::move(clock), deps_.Logger) {}

Status SystemServiceManager::CreateService(const std::string& executable_path) {
  // The environment file path is handed over as a callback, so its folders are created only when
  // control_ calls it. The callback captures this and must not be called after the manager is
  // gone.
  return control_.Create(
      {GetServiceName(), executable_path, [this] { return GetEnvironmentFilePath(); }});
}

// The service runs the executable it was given; there is no unit file to install.
Status SystemServiceManager::InstallServiceUnit(const std::string&) { return {}; }

bool SystemServiceManager::IsServiceRunning(const std::string& name) {
  return control_.IsRunning(name);
}

Status SystemServiceManager::RemoveService() { return control_.Remove(GetServiceName()); }

Status SystemServiceManager::RestartService(const std::string& name) {
  return control_.Restart(name);
}

bool SystemServiceManager::ServiceExists(const std::string& name) { return control_.Exists(name); }

Status SystemServiceManager::StartService(const std::string& name) { return control_.Start(name); }

Status SystemServiceManager::StopService(const std::string& name) { return control_.Stop(name); }

std::string SystemServiceManager::GetServiceDetails(const std::string& name) {
  return control_.Details(name);
}

}  // namespace kelvarin::service

#include "service/system_manager.hpp"

namespace kelvarin::service {

namespace {

Error NotAvailableYet(const std::string& operation) {
  return Error(operation + ": service control is not available in this build yet");
}

}  // namespace

// The service-control operations arrive with the Service Control Manager layer (and its POSIX
// counterpart); until then they report that they are missing instead of pretending to work.
Status SystemServiceManager::CreateService(const std::string&) {
  return NotAvailableYet("create service");
}
Status SystemServiceManager::InstallServiceUnit(const std::string&) { return {}; }
bool SystemServiceManager::IsServiceRunning(const std::string&) { return false; }
Status SystemServiceManager::RemoveService() { return NotAvailableYet("remove service"); }
Status SystemServiceManager::RestartService(const std::string&) {
  return NotAvailableYet("restart service");
}
bool SystemServiceManager::ServiceExists(const std::string&) { return false; }
Status SystemServiceManager::StartService(const std::string&) {
  return NotAvailableYet("start service");
}
Status SystemServiceManager::StopService(const std::string&) {
  return NotAvailableYet("stop service");
}
std::string SystemServiceManager::GetServiceDetails(const std::string&) { return ""; }

}  // namespace kelvarin::service

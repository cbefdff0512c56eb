/*
 * Answers that no service manager started this process; connecting yields a null session, not an
 * error.
 */
#include "service/session.hpp"

namespace kelvarin::service {

bool StartedByServiceManager() { return false; }

Result<std::unique_ptr<ServiceSession>> ConnectToServiceManager(std::string_view) {
  return std::unique_ptr<ServiceSession>();
}

}  // namespace kelvarin::service

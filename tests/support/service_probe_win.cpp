/*
 * Talks to the Service Control Manager through the Win32 API, to read how a service exited and to
 * register new ones. Both functions open the manager first and the service through it, and a
 * failure at either step ends the call.
 */
#include <windows.h>

#include "base/utf.hpp"
#include "platform/win_util.hpp"
#include "support/service_probe.hpp"

namespace kelvarin::testing {

namespace {

using platform::UniqueScHandle;

// The header spells the number out so that its users need not include <windows.h>; this keeps it
// equal to the system's constant.
static_assert(kServiceSpecificError == ERROR_SERVICE_SPECIFIC_ERROR);

}  // namespace

std::optional<ServiceExit> StoppedServiceExit(const std::string& name) {
  const UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return std::nullopt;
  // Only the right to query the status is requested, which is all QueryServiceStatusEx needs.
  const UniqueScHandle service(
      ::OpenServiceW(manager.get(), utf::Widen(name).c_str(), SERVICE_QUERY_STATUS));
  if (!service) return std::nullopt;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed) ||
      status.dwCurrentState != SERVICE_STOPPED) {
    // A service that is still stopping also ends here, so a caller waiting for the exit codes has
    // to ask again.
    return std::nullopt;
  }
  return ServiceExit{status.dwWin32ExitCode, status.dwServiceSpecificExitCode};
}

Status CreatePlainService(const std::string& name, const std::string& command_line) {
  const UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return Error("open the service manager: error " + std::to_string(::GetLastError()));
  // The name doubles as the display name. The service is registered but not started, and it stays
  // registered after the handle closes.
  const UniqueScHandle service(::CreateServiceW(
      manager.get(), utf::Widen(name).c_str(), utf::Widen(name).c_str(), SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
      utf::Widen(command_line).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return Error("create " + name + ": error " + std::to_string(::GetLastError()));
  return OkStatus();
}

}  // namespace kelvarin::testing

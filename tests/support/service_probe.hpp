// What the Windows tests ask the Service Control Manager directly, beside the agent's own service
// code: how a stopped service exited, and plain services for the agent's to depend on. Kept out
// of the tests themselves, which see the service interfaces whose names <windows.h> would turn
// into macros. Windows only (service_probe_win.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace kelvarin::testing {

// The exit codes a stopped service reported.
struct ServiceExit {
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;

  bool operator==(const ServiceExit&) const = default;
};

// ERROR_SERVICE_SPECIFIC_ERROR: the service's own code is in service_specific_exit_code.
inline constexpr std::uint32_t kServiceSpecificError = 1066;

// How `name` exited, once it is stopped; nothing while it is in another state or when the
// service cannot be asked.
std::optional<ServiceExit> StoppedServiceExit(const std::string& name);

// Creates a service of its own process, started on demand, that runs `command_line`.
Status CreatePlainService(const std::string& name, const std::string& command_line);

}  // namespace kelvarin::testing

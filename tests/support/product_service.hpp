// What the end-to-end tests of the product's service share: where the service looks for the
// agent home, a bounded poll of the real system, and the services the agent's service depends
// on. Windows only (product_service_win.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "service/control.hpp"

namespace kelvarin::testing {

// A Wine 8 service sees ProgramData=C:\users\Public where a console process sees C:\ProgramData;
// on Windows both see C:\ProgramData. Console commands of these tests use what the service sees.
std::string ServiceProgramData();

// Polls the real system: services start and stop in their own time. True once `condition`
// holds; false when `limit` passed first.
bool Eventually(const std::function<bool()>& condition, std::chrono::seconds limit);

// Wine's prefix has no Tcpip or Dnscache service, on which the agent's service depends; the
// tests add stand-ins of those names to their own prefix, never to a real machine.
Status EnsureDependencyStandIns(const service::ServiceControl& control,
                                const std::string& scratch_file);

}  // namespace kelvarin::testing

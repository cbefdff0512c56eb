/*
 * Support for service tests whose answers depend on whether Wine is the host, plus a polling loop
 * that sleeps 200 ms between checks.
 */
#include "support/product_service.hpp"

#include <thread>

#include "support/service_probe.hpp"
#include "support/test_paths.hpp"
#include "support/wine.hpp"

namespace kelvarin::testing {

std::string ServiceProgramData() {
  return RunningUnderWine() ? "C:\\users\\Public" : "C:\\ProgramData";
}

bool Eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // One last check, so a condition that came true during the final sleep still counts and a zero
  // limit still tests once.
  return condition();
}

Status EnsureDependencyStandIns(const service::ServiceControl& control,
                                const std::string& scratch_file) {
  if (!RunningUnderWine()) return {};
  for (const char* name : {"Tcpip", "Dnscache"}) {
    // A service that is already there is kept, so repeated calls add nothing.
    if (control.Exists(name)) continue;
    const std::string command_line =
        "\"" + BuiltProgram("stand_in_service") + "\" daemon --env-file " + scratch_file;
    if (Status created = CreatePlainService(name, command_line); !created.ok()) return created;
  }
  return {};
}

}  // namespace kelvarin::testing

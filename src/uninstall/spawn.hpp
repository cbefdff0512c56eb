// How the daemon hands a remote uninstall to the finalizer: a copy of the agent's executable in
// a folder of the agent home that only administrators and the system may use (emptied of
// anything it did not make, the copy created new, never reused), started detached with the
// hidden `uninstall-finalize` command and the secrets it reports with in its environment only.
// Thread-safe as the footprint is.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "footprint/footprint.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "service/layout.hpp"
#include "uninstall/detached.hpp"

namespace kelvarin::uninstall {

struct FinalizerLaunch {
  std::string command_id;
  std::string agent_id;  // the device id
  // The finalizer's whole environment (see FinalizerEnvironment).
  platform::EnvironmentMap environment;
};

// `base` (the daemon's environment, without its secrets) with the device token and the backend
// endpoint the finalizer reports to, set to the daemon's current values.
platform::EnvironmentMap FinalizerEnvironment(platform::EnvironmentMap base,
                                              const std::string& token,
                                              const std::string& api_base_url,
                                              const std::string& command_result_uri);

// "<home>/finalizer".
std::string FinalizerFolder(const service::InstallLayout& layout);
// "<home>/finalizer/kvc-finalizer-<pid>", with the source's ".exe" when it has one.
std::string FinalizerCopyPath(const service::InstallLayout& layout, const std::string& source,
                              unsigned long process_id);
platform::ProcessSpec FinalizerSpec(const std::string& copy, const FinalizerLaunch& launch);

// Copies `source` to FinalizerCopyPath for this process and starts the copy detached.
Status SpawnFinalizer(footprint::Footprint& footprint, const std::string& source,
                      const FinalizerLaunch& launch,
                      const footprint::DetachedStarter& start = StartDetached);

using SpawnFrom = std::function<Status(const std::string& source)>;
// Spawns from `own_path`, or from `system_binary` when the own path is unknown; a failed spawn
// from an own path that is not `system_binary` is tried once more from `system_binary`.
Status SpawnFromOwnOrSystemBinary(const Result<std::string>& own_path,
                                  const std::string& system_binary, const SpawnFrom& spawn);

}  // namespace kelvarin::uninstall

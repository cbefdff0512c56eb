// The seam through which a remote uninstall launches its detached finalizer process. The daemon
// calls it with the command id and the device id; the application supplies the real one, and a
// daemon built without it (tests) reports that no finalizer is available.
#pragma once

#include <functional>
#include <string>

#include "base/error.hpp"

namespace kelvarin::daemon {

inline constexpr ErrorKind kErrFinalizerUnavailable{"no uninstall finalizer was configured"};

using FinalizerSpawner =
    std::function<Status(const std::string& command_id, const std::string& device_id)>;

// The default spawner: always kErrFinalizerUnavailable.
Status FinalizerUnavailable(const std::string& command_id, const std::string& device_id);

}  // namespace kelvarin::daemon

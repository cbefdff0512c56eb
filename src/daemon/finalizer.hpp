// The seam through which a remote uninstall launches its detached finalizer process. The daemon
// calls it with the command id and the device id; until the finalizer exists in this build the
// default only reports that it is not available.
#pragma once

#include <functional>
#include <string>

#include "base/error.hpp"

namespace kelvarin::daemon {

inline constexpr ErrorKind kErrFinalizerUnavailable{
    "the uninstall finalizer is not available in this build yet"};

using FinalizerSpawner =
    std::function<Status(const std::string& command_id, const std::string& device_id)>;

// The default spawner: always kErrFinalizerUnavailable.
Status FinalizerUnavailable(const std::string& command_id, const std::string& device_id);

}  // namespace kelvarin::daemon

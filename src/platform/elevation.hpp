// Whether the process may install or remove the agent: an elevated token on Windows (membership
// of Administrators without elevation does not count), the effective root user on POSIX.
#pragma once

#include <functional>

#include "base/error.hpp"

namespace kelvarin::platform {

Result<bool> IsWindowsAdministrator();

using ElevationProbe = std::function<Result<bool>()>;
// Fails unless the process runs elevated. The probe is a seam for tests.
Status RequireElevatedPrivileges(const ElevationProbe& probe = IsWindowsAdministrator);

}  // namespace kelvarin::platform

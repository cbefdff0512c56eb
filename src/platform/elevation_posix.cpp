/*
 * Answers the elevation probe on POSIX from the effective user id.
 */
#include <unistd.h>

#include "platform/elevation.hpp"

namespace kelvarin::platform {

Result<bool> IsWindowsAdministrator() { return ::geteuid() == 0; }

}  // namespace kelvarin::platform

/*
 * Turns the probe's answer into success or one of two errors, so a failed check never counts as
 * elevated.
 */
#include "platform/elevation.hpp"

namespace kelvarin::platform {

Status RequireElevatedPrivileges(const ElevationProbe& probe) {
  Result<bool> elevated = probe();
  if (!elevated.ok()) return Wrap("failed to check administrator privileges", elevated.error());
  if (!*elevated) return Error("this program must be run as administrator");
  return {};
}

}  // namespace kelvarin::platform

/*
 * Reads from the process's own token whether it is elevated, and reports a failed Windows call as
 * an error rather than as false.
 */
#include "platform/elevation.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

Result<bool> IsWindowsAdministrator() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return WinError("OpenProcessToken", ::GetLastError());
  }
  // Takes over the raw handle before the next call can return early.
  const UniqueWinHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = sizeof elevation;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
    return WinError("GetTokenInformation", ::GetLastError());
  }
  return elevation.TokenIsElevated != 0;
}

}  // namespace kelvarin::platform

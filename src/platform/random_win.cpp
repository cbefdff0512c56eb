/*
 * Fills the buffer with one call to the system's preferred generator, which takes a null algorithm
 * handle together with that flag. A negative NTSTATUS means failure.
 */
#include <windows.h>

#include <bcrypt.h>

#include "platform/random.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

Status SecureRandomBytes(std::span<std::uint8_t> buffer) {
  const NTSTATUS status = ::BCryptGenRandom(
      nullptr, buffer.data(), static_cast<ULONG>(buffer.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0)
    return Error("BCryptGenRandom: status " + std::to_string(static_cast<long>(status)));
  return {};
}

}  // namespace kelvarin::platform

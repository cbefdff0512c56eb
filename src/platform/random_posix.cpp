/*
 * Fills the buffer from getrandom, calling it again until every byte is set, since one call may
 * deliver fewer bytes than asked or be interrupted by a signal. An empty buffer succeeds without a
 * call.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/posix_util.hpp"
#include "platform/random.hpp"

namespace kelvarin::platform {

Status SecureRandomBytes(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PosixError("getrandom", errno);
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kelvarin::platform

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os_error.hpp"
#include "platform/posix_util.hpp"

namespace kelvarin::platform {

Error PosixError(std::string_view operation, int error_number) {
  char buffer[256] = {};
  // The GNU variant may return a static string instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return Error(std::string(operation) + ": " + text);
}

Error LastOsError(std::string_view operation) { return PosixError(operation, errno); }

}  // namespace kelvarin::platform

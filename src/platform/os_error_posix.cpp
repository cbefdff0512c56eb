#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os_error.hpp"
#include "platform/posix_util.hpp"

namespace kelvarin::platform {

namespace {

const ErrorKind* KindOf(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      return &kErrNotFound;
    case EEXIST:
      return &kErrAlreadyExists;
    case EACCES:
    case EPERM:
      return &kErrAccessDenied;
    default:
      return nullptr;
  }
}

}  // namespace

Error PosixError(std::string_view operation, int error_number) {
  char buffer[256] = {};
  // The GNU variant may return a static string instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  std::string message = std::string(operation) + ": " + text;
  const OsErrorCode code{error_number};
  if (const ErrorKind* kind = KindOf(error_number))
    return Error::WithKindAndPayload(std::move(message), *kind, code);
  return Error::WithPayload(std::move(message), code);
}

Error LastOsError(std::string_view operation) { return PosixError(operation, errno); }

}  // namespace kelvarin::platform

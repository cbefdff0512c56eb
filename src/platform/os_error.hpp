// Operating-system errors as Errors: "operation: system message", keeping the system's code
// (OsErrorCode payload) and, for the failures callers must tell apart, a kind.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace kelvarin::platform {

inline constexpr ErrorKind kErrNotFound{"not found"};  // also a missing parent folder
inline constexpr ErrorKind kErrAlreadyExists{"already exists"};
inline constexpr ErrorKind kErrAccessDenied{"access denied"};
// An entry the agent insists on having made itself is a link, belongs to someone else or may be
// changed by others (entry.hpp).
inline constexpr ErrorKind kErrUntrusted{"not the agent's own"};

// errno on POSIX, the GetLastError code on Windows.
struct OsErrorCode {
  long code;
};

// The last operating-system error of the calling thread.
Error LastOsError(std::string_view operation);

}  // namespace kelvarin::platform

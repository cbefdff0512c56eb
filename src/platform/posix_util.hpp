// Shared by the POSIX platform files only.
#pragma once

#include <unistd.h>

#include <string_view>

#include "base/error.hpp"
#include "base/handle.hpp"

namespace kelvarin::platform {

Error PosixError(std::string_view operation, int error_number);

struct FdTraits {
  using Value = int;
  static Value Invalid() { return -1; }
  static bool IsValid(Value fd) { return fd >= 0; }
  static void Close(Value fd) { ::close(fd); }
};
using UniqueFd = UniqueHandle<FdTraits>;

}  // namespace kelvarin::platform

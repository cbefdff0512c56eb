// The last operating-system error of the calling thread as an Error: "operation: system message".
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace kelvarin::platform {

Error LastOsError(std::string_view operation);

}  // namespace kelvarin::platform

// A folder open to every account, as another user could have made it before the agent: for
// tests of what the agent does with folders it finds in its way.
#pragma once

#include <string>

#include "base/error.hpp"

namespace kelvarin::testing {

// POSIX: mode 0777, owned by an ordinary uid when running as root. Windows: a DACL giving
// Everyone full control (under Wine, mode 0777).
Status MakeOpenFolder(const std::string& path);

}  // namespace kelvarin::testing

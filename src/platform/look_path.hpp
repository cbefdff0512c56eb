// Finds a program by name in the directories of the PATH variable, as the system's shell would:
// on Windows with each extension of PATHEXT (".COM;.EXE;.BAT;.CMD" when unset), elsewhere a
// regular file the process may execute. Reads the environment on every call; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::platform {

std::optional<std::string> LookPath(std::string_view name);

}  // namespace kelvarin::platform

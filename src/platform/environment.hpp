// The process's environment, arguments and a few facts about the machine. Reading is
// thread-safe; SetEnv must not race with readers (it is used on the main thread during start-up).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvarin::platform {

// Orders variable names as the system matches them: case-insensitively on Windows, where
// `Http_Proxy` and `HTTP_PROXY` are one variable; byte by byte elsewhere.
struct EnvironmentNameLess {
  using is_transparent = void;
  bool operator()(std::string_view left, std::string_view right) const;
};

using EnvironmentMap = std::map<std::string, std::string, EnvironmentNameLess>;

// The process arguments as UTF-8 (on Windows taken from the wide command line).
std::vector<std::string> ProcessArguments(int argc, char** argv);

EnvironmentMap EnvironmentSnapshot();
std::optional<std::string> GetEnv(std::string_view name);
// Empty or unset both give "".
std::string GetEnvOrEmpty(std::string_view name);
// On Windows an empty value removes the variable: the system cannot hold an empty one.
Status SetEnv(std::string_view name, std::string_view value);
Status UnsetEnv(std::string_view name);

// The operating system's temporary directory.
std::string TempDir();
Result<std::string> ExecutablePath();
Result<std::string> HostName();

// What the build targets, as "windows"/"amd64" style names.
std::string_view OperatingSystemName();
std::string_view ArchitectureName();

}  // namespace kelvarin::platform

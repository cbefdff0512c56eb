// The osquery an uninstall may take away: only the agent's own (the pinned release) unless the
// operator asks for more. Shared by the local uninstall and the finalizer. Thread-compatible:
// one removal at a time per path.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "footprint/footprint.hpp"
#include "logging/logger.hpp"
#include "osquery/command_runner.hpp"

namespace kelvarin::uninstall {

inline constexpr std::string_view kOSQueryDirectoryLabel = "osquery directory";

// Whether the osquery at `path` exists and reports the pinned version. A version that cannot be
// read leaves it in place (false), with a warning.
bool OSQueryIsOurs(const std::string& path, footprint::FileSystem& files,
                   const osquery::CommandRunner& runner, const logging::Logger& logger);

// Removes the tree at `path` for the operator: nothing when it is absent, "Removed <label>:
// <path>" on `out` when it went, a warning when it could not go.
void RemovePath(footprint::Footprint& footprint, std::string_view label, const std::string& path,
                std::ostream& out, const logging::Logger& logger);

// Removes the folder that holds `osquery_path`, as RemovePath does.
void RemoveOSQuery(footprint::Footprint& footprint, std::string_view platform,
                   const std::string& osquery_path, std::ostream& out,
                   const logging::Logger& logger);

}  // namespace kelvarin::uninstall

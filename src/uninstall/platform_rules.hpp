// What each platform's installation looks like to the uninstaller: when a package manager owns
// it, how the operator removes it then, and which agent folders go with it. Pure functions of
// the platform name ("windows", "darwin", "linux"; any other has no package and no folders) and
// of the probe, so that every platform's rules can be checked on any build.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "uninstall/provenance.hpp"

namespace kelvarin::uninstall {

// Whether a package manager installed the agent whose executable is `system_binary`.
bool IsBundledInstall(std::string_view platform, const std::string& system_binary,
                      const ProvenanceProbe& probe);

// How the operator removes a package-managed installation.
std::string PackageManagerHint(std::string_view platform, const ProvenanceProbe& probe);

// The folders that hold the agent's own files, in the order they are removed.
std::vector<std::string> AgentDataDirs(std::string_view platform, const std::string& system_binary);

// The folder holding `path`, by the platform's separators (on "windows" both '\' and '/').
std::string ParentFolder(std::string_view platform, const std::string& path);

using RemoveAll = std::function<Status(const std::string& path)>;
// Applies `remove_all` to each of AgentDataDirs in order; the first error stops it.
Status RemoveAgentDataDir(std::string_view platform, const std::string& system_binary,
                          const RemoveAll& remove_all);

}  // namespace kelvarin::uninstall

// Where an installation lives, as pure functions of the environment, so both layouts can be
// checked on any build. Windows: under %ProgramData%\Kelvarin; POSIX: under $KELVARIN_DATA_ROOT
// (default /var/lib) /kelvarin.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::service {

struct InstallLayout {
  std::string home;
  std::string bin;  // the agent's executables, the managed osquery shell among them
  std::string system_binary;
  std::string environment_file;
  std::string osquery_primary;
  std::vector<std::string> osquery_fallbacks;
};

// program_data and program_files may be empty: the usual C:\ folders apply.
InstallLayout WindowsLayout(std::string_view program_data, std::string_view program_files,
                            std::string_view app_name);
InstallLayout PosixLayout(std::string_view data_root, std::string_view app_name);

// The environment read anew on every call, for the platform of this build.
InstallLayout CurrentLayout(std::string_view app_name);

// "kelvarin-collector" -> "KelvarinCollector".
std::string NormalizeBinaryName(std::string_view name);
std::string CapitalizeFirst(std::string_view text);

using PathExists = std::function<bool(const std::string&)>;
// The primary path if it exists, else the first fallback that does, else the primary.
std::string ResolveOSQueryPath(const std::string& primary,
                               const std::vector<std::string>& fallbacks, const PathExists& exists);

}  // namespace kelvarin::service

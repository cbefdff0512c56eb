/*
 * Tries the name in each PATH directory in order and returns the first match, or nothing for an
 * empty name or no match.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "platform/environment.hpp"
#include "platform/look_path.hpp"

namespace kelvarin::platform {

namespace {

// Directories usually carry execute bits too, so the file type is checked as well; stat follows
// links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> LookPath(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string path = GetEnvOrEmpty("PATH");
  for (const std::string_view directory : strings::Split(path, ':')) {
    // An empty entry means the current directory.
    const std::string candidate = JoinPath(directory.empty() ? "." : directory, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kelvarin::platform

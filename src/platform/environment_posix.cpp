/*
 * Reads and changes the environment through the C library, and snapshots it by walking environ. An
 * unset variable is nullopt, not an error; failed system calls come back through LastOsError.
 * Values are copied into strings before they are returned, so a later SetEnv does not change them.
 */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.hpp"
#include "platform/os_error.hpp"

extern char** environ;

namespace kelvarin::platform {

bool EnvironmentNameLess::operator()(std::string_view left, std::string_view right) const {
  return left < right;
}

std::vector<std::string> ProcessArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

EnvironmentMap EnvironmentSnapshot() {
  EnvironmentMap snapshot;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    // An entry without '=' has no name to file it under. The split is at the first '=', so "A=b=c"
    // gives A the value "b=c".
    if (equals == std::string_view::npos) continue;
    snapshot.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return snapshot;
}

std::optional<std::string> GetEnv(std::string_view name) {
  // The temporary string supplies the terminating null that getenv needs and a string_view need
  // not have.
  const char* value = ::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string GetEnvOrEmpty(std::string_view name) { return GetEnv(name).value_or(""); }

Status SetEnv(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return LastOsError("setenv");
  }
  return {};
}

Status UnsetEnv(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0) return LastOsError("unsetenv");
  return {};
}

std::string TempDir() {
  const std::string dir = GetEnvOrEmpty("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

Result<std::string> ExecutablePath() {
  char buffer[PATH_MAX];
  // readlink does not terminate what it writes, so its return value alone says where the path
  // ends.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length < 0) return LastOsError("readlink /proc/self/exe");
  return std::string(buffer, static_cast<std::size_t>(length));
}

Result<std::string> HostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return LastOsError("gethostname");
  return std::string(buffer);
}

std::string_view OperatingSystemName() { return "linux"; }

std::string_view ArchitectureName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

}  // namespace kelvarin::platform

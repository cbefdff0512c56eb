// Which osquery is installed and whether it fits: the version an osquery executable reports,
// where one is found, and the rules that compare it with the pinned version. Pure functions
// apart from the child process DetectInstalledVersion starts; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/semver.hpp"
#include "osquery/command_runner.hpp"

namespace kelvarin::installer {

// The osquery release this agent is built against.
inline constexpr std::string_view kPinnedVersion = "5.19.0";

inline constexpr ErrorKind kErrIncompatibleOSQueryMajor{"incompatible osquery major version"};

// The payload of the error for an osquery of another major version; the error itself is
// kErrIncompatibleOSQueryMajor and reads as Message().
struct MajorIncompatibleError {
  std::string Installed;  // text forms of the versions
  std::string Bundled;
  std::string Path;  // the osquery examined

  std::string Message() const;
};

enum class Decision { kKeep = 0, kUpgrade = 1, kIncompatibleMajor = 2 };

semver::Version PinnedVersion();

// `preferred` when a file is there, else osqueryd and then osqueryi on the search path.
std::optional<std::string> ResolveOSQueryBinary(const std::string& preferred);

// Runs `path --version` and parses what it prints.
Result<semver::Version> DetectInstalledVersion(const Context& ctx,
                                               const osquery::CommandRunner& runner,
                                               const std::string& path);

// The last white-space-separated word of `output` that reads as a version (one leading "v"
// allowed).
Result<semver::Version> ParseOSQueryVersion(std::string_view output);

// Whether `version` is exactly the pinned release (build text ignored).
bool IsOurs(const std::optional<semver::Version>& version);

// Fails with a MajorIncompatibleError unless `installed` has the pinned major number.
Status EnsureMajorCompatible(const semver::Version& installed, const std::string& path);

Decision ReconcileDecision(const semver::Version& installed, const semver::Version& pinned);

}  // namespace kelvarin::installer

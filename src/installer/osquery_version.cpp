/*
 * Finds an osquery executable, asks it for its version and compares the answer with the pinned
 * release. DetectInstalledVersion runs the program and hands its output to ParseOSQueryVersion;
 * the version that results can then go to IsOurs, EnsureMajorCompatible or ReconcileDecision,
 * which apply rules of different strictness. No state is kept between calls.
 */
#include "installer/osquery_version.hpp"

#include <filesystem>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "platform/look_path.hpp"

namespace kelvarin::installer {

std::string MajorIncompatibleError::Message() const {
  return "osquery " + Installed + " found at " + Path +
         " but this collector requires osquery major version " +
         std::to_string(PinnedVersion().major) +
         ".x; remove or align the existing osquery (or use a collector build targeting osquery " +
         Installed + ") and retry";
}

// The parse result is dereferenced unchecked, so kPinnedVersion must stay a text that
// semver::Parse accepts.
semver::Version PinnedVersion() { return *semver::Parse(kPinnedVersion); }

std::optional<std::string> ResolveOSQueryBinary(const std::string& preferred) {
  if (!preferred.empty() && IsRegularFile(preferred)) return preferred;
  for (const std::string_view name : {"osqueryd", "osqueryi"}) {
    if (std::optional<std::string> found = platform::LookPath(name)) return found;
  }
  return std::nullopt;
}

Result<semver::Version> DetectInstalledVersion(const Context& ctx,
                                               const osquery::CommandRunner& runner,
                                               const std::string& path) {
  Result<std::string> output = runner.Run(ctx, path, {"--version"});
  if (!output.ok()) return Wrap("running " + path + " --version", output.error());
  return ParseOSQueryVersion(*output);
}

Result<semver::Version> ParseOSQueryVersion(std::string_view output) {
  const std::vector<std::string_view> words = strings::Fields(output);
  // Walks back from the last word: for "osquery 4.9.0 build 5.0.0-dirty words" it rejects "words"
  // and returns 5.0.0-dirty without reaching 4.9.0.
  for (auto word = words.rbegin(); word != words.rend(); ++word) {
    std::string_view candidate = *word;
    if (candidate.starts_with('v')) candidate.remove_prefix(1);
    if (std::optional<semver::Version> version = semver::Parse(candidate)) return *version;
  }
  return Error("no semantic version in osquery version output " +
               strings::Quote(strings::TrimSpace(output)));
}

bool IsOurs(const std::optional<semver::Version>& version) {
  return version.has_value() && semver::Same(*version, PinnedVersion());
}

Status EnsureMajorCompatible(const semver::Version& installed, const std::string& path) {
  if (installed.major == PinnedVersion().major) return {};
  MajorIncompatibleError details{installed.Text(), PinnedVersion().Text(), path};
  // Built before details is moved into the error, because the text is made from the same strings.
  std::string message = details.Message();
  return Error::WithKindAndPayload(std::move(message), kErrIncompatibleOSQueryMajor,
                                   std::move(details));
}

Decision ReconcileDecision(const semver::Version& installed, const semver::Version& pinned) {
  if (semver::Same(installed, pinned)) return Decision::kKeep;
  // The major numbers are compared before the order. Otherwise 4.9.0 against a pinned 5.19.0 would
  // count as an upgrade.
  if (installed.major != pinned.major) return Decision::kIncompatibleMajor;
  if (semver::Less(installed, pinned)) return Decision::kUpgrade;
  // What remains is a newer release of the same major, such as 5.20.0, which is never downgraded.
  return Decision::kKeep;
}

}  // namespace kelvarin::installer

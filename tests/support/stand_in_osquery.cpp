/*
 * Produces copies of the fake osquery program that carry a chosen version, and serves the zipped
 * one through the fake backend. A copy is the built program's bytes with a marker and a version
 * line appended. For the download, the path in the built-in pin's URL decides where the backend
 * answers.
 */
#include "support/stand_in_osquery.hpp"

#include <filesystem>
#include <fstream>

#include "base/path.hpp"
#include "installer/pins.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "support/stand_in_version.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::testing {

std::string StandInBytes(std::string_view version_line) {
  Result<std::string> program = platform::ReadWholeFile(BuiltProgram("fake_osqueryi"));
  if (!program.ok()) return {};
  return *program + std::string(kStandInVersionMarker) + std::string(version_line) + "\n";
}

Status WriteStandInOSQuery(const std::string& path, std::string_view version_line) {
  const std::string bytes = StandInBytes(version_line);
  // Empty can only mean that the program was unreadable, because a successful result holds at
  // least the marker.
  if (bytes.empty()) return Error("the stand-in osquery cannot be read");
  if (Status folder = platform::MakeParentDirectories(path); !folder.ok()) return folder;
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes the buffered bytes, so the check below also catches a write that fails only at
  // that point.
  out.close();
  if (!out) return Error("writing the stand-in osquery to " + path + " failed");
  // Mode 0755: a newly created file has no execute permission on Unix, and the copy must be
  // runnable. This overload throws on failure instead of returning a Status.
  std::filesystem::permissions(PathFromUtf8(path), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
  return {};
}

Result<std::string> StandInArchive() {
  const auto tests_dir = PathFromUtf8(platform::ExecutablePath().value()).parent_path();
  return platform::ReadWholeFile(PathToUtf8(tests_dir / "osquery-stand-in.zip"));
}

std::string PinnedArchivePath() {
  // When the pins have no entry for this version on the host's system and architecture, the result
  // is an empty path.
  const Result<installer::AssetPin> pin =
      installer::ResolvePin(installer::BuiltInPins(), "5.19.0", platform::OperatingSystemName(),
                            platform::ArchitectureName());
  if (!pin.ok()) return "";
  const std::string& url = pin->url;
  const std::size_t scheme = url.find("://");
  // For an https URL the "://" is found at 5 and the search starts at 8, past its slashes, so the
  // next slash begins the path. A URL that ends after the host gives "/".
  const std::size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return path == std::string::npos ? "/" : url.substr(path);
}

Status ServeStandInArchive(FakeBackend& backend) {
  // Read first, so that a missing archive leaves the backend's answers unchanged.
  Result<std::string> archive = StandInArchive();
  if (!archive.ok()) return archive.error();
  Answer answer;
  answer.body = std::move(*archive);
  answer.headers.push_back({"Content-Type", "application/zip"});
  backend.SetAnswer(PinnedArchivePath(), std::move(answer));
  return {};
}

}  // namespace kelvarin::testing

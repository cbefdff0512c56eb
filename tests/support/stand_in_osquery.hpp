// The stand-in osquery in the forms the provisioning tests need: a copy that reports a chosen
// version, and the zip of it the test build's osquery pin names (made by the build, see
// cmake/BuildPins.cmake), served by the fake backend. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "support/fake_backend.hpp"

namespace kelvarin::testing {

// Copies the stand-in to `path` (creating its folder) so that `--version` prints
// `version_line`, e.g. "osqueryi version 5.12.1".
Status WriteStandInOSQuery(const std::string& path, std::string_view version_line);
// The bytes of such a copy (empty when the stand-in cannot be read).
std::string StandInBytes(std::string_view version_line);

// The build's zip of the stand-in (holding it as osqueryd.exe).
Result<std::string> StandInArchive();

// The path of the URL the build's own osquery pin names, relative to the backend's root.
std::string PinnedArchivePath();

// Makes `backend` answer the pinned URL with the stand-in archive.
Status ServeStandInArchive(FakeBackend& backend);

}  // namespace kelvarin::testing

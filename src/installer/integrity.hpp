// Whether a downloaded osquery archive is the pinned asset: its SHA-256, computed as a stream,
// against the pin's digest. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "footprint/file_system.hpp"
#include "installer/pins.hpp"

namespace kelvarin::installer {

// Checks the file at `path`, opened through `files` as one of the agent's own, against the pin
// of version, os and arch in `pins`.
Status VerifyFileIntegrity(footprint::FileSystem& files, const PinTable& pins,
                           const std::string& path, std::string_view version, std::string_view os,
                           std::string_view arch);

// Checks what `file` holds against `sha256`, reading it at offsets from its start, so the same
// open file can be read again afterwards; `path` names it in errors.
Status VerifyOpenFileIntegrity(footprint::ReadableFile& file, const std::string& path,
                               std::string_view sha256);

}  // namespace kelvarin::installer

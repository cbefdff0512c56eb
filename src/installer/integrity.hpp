// Whether a downloaded osquery archive is the pinned asset: its SHA-256, computed as a stream,
// against the pin's digest. Thread-safe.
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "installer/pins.hpp"

namespace kelvarin::installer {

// Checks the file at `path` against the pin of version, os and arch in `pins`.
Status VerifyFileIntegrity(const PinTable& pins, const std::string& path, std::string_view version,
                           std::string_view os, std::string_view arch);

// Checks what `stream` holds, from its start, against `sha256`; `path` names it in errors. The
// stream is left at its end.
Status VerifyStreamIntegrity(std::istream& stream, const std::string& path,
                             std::string_view sha256);

}  // namespace kelvarin::installer

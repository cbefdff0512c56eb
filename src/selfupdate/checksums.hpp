// The checksum file of a release ("checksums.txt"): lines separated by line feeds (carriage
// return and line feed accepted), each the SHA-256 of a file in 64 hexadecimal digits of either
// case, exactly one two-space separator and the file's name. Empty lines are skipped; any other
// line that breaks the form makes the whole file unusable. Pure functions, thread-safe.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "platform/sha256.hpp"

namespace kelvarin::selfupdate {

inline constexpr std::string_view kChecksumFileName = "checksums.txt";

// The digest the file gives for `asset_name` (compared exactly). Fails when a line breaks the
// form, when no line names the asset, or when more than one does.
Result<platform::Sha256Digest> ChecksumOf(std::string_view checksums, std::string_view asset_name);

}  // namespace kelvarin::selfupdate

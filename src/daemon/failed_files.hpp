// Removal of result files that failed to upload: in the output folder, the names matching the
// batch pattern with "*.json" turned into "*_failed", last modified before the age limit. Only
// ever a regular file of the agent's named "<result>.json_failed", whatever the pattern: never a
// link (nor what it points to), a folder, or another program's file.
// Pure apart from the files; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "logging/logger.hpp"

namespace kelvarin::daemon {

// BATCH_FILE_GLOB with its first "*.json" replaced by "*_failed"; unchanged without one.
std::string FailedFilePattern(std::string_view batch_glob);

// The age limit FAILED_FILE_CLEANUP_HOURS gives: the configured hours, however many (bounded far
// from a clock overflow, at a century); a zero or negative value gets the key's default, with the
// loop-period warning.
Clock::Duration FailedFileMaxAge(std::int64_t hours, const logging::Logger& logger);

struct FailedFileSweep {
  std::string directory;
  std::string batch_glob;
  Clock::Duration max_age;
  Clock::WallTime now;
};

// Deletes the matches modified strictly before now - max_age. A malformed pattern is the only
// error (nothing is removed); an unreadable folder has no matches; a match whose time cannot
// be read is skipped, one that cannot be deleted is logged and left for the next sweep.
Status RemoveOldFailedFiles(const FailedFileSweep& sweep, const logging::Logger& logger);

}  // namespace kelvarin::daemon

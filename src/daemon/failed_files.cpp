/*
 * Deletes result files marked as failed once they are older than a given age. The configured batch
 * pattern is turned into one for failed files, the directory is listed with it, and each match is
 * compared with a cutoff time before removal. Trouble with a single file skips that file; only an
 * invalid pattern makes the sweep itself fail.
 */
#include "daemon/failed_files.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "base/glob.hpp"
#include "base/path.hpp"
#include "daemon/loop_period.hpp"
#include "platform/entry.hpp"
#include "platform/file.hpp"

namespace kelvarin::daemon {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFailedResultSuffix = ".json_failed";

// Whatever the pattern (it can be set remotely), only result files the upload marked failed are
// candidates: "<result>.json_failed", a regular file the agent made, never a link or a folder.
bool IsFailedResultFile(const std::string& path, std::string_view name) {
  // The name is tested first, so other files cost no inspection on disk.
  if (!name.ends_with(kFailedResultSuffix)) return false;
  const Result<platform::EntryInfo> entry = platform::InspectEntry(path);
  return entry.ok() && entry->kind == platform::EntryKind::kFile && entry->foreign.empty();
}

// The full list is built before anything is deleted, so the directory does not change under the
// iterator. Subfolders are not entered.
std::vector<std::string> MatchingEntries(const std::string& directory, const std::string& pattern) {
  std::vector<std::string> matches;
  std::error_code unreadable;
  // With an error code the iterator does not throw: an unreadable directory gives an empty list,
  // and an error midway keeps the matches found so far.
  for (fs::directory_iterator it(PathFromUtf8(directory), unreadable), end;
       !unreadable && it != end; it.increment(unreadable)) {
    const std::string name = PathToUtf8(it->path().filename());
    const std::string path = PathToUtf8(it->path());
    if (Result<bool> matched = glob::Match(pattern, name);
        matched.ok() && *matched && IsFailedResultFile(path, name)) {
      matches.push_back(path);
    }
  }
  return matches;
}

std::optional<Clock::WallTime> ModifiedAt(const std::string& path) {
  std::error_code unreadable;
  const fs::file_time_type modified = fs::last_write_time(PathFromUtf8(path), unreadable);
  if (unreadable) return std::nullopt;
  return std::chrono::time_point_cast<Clock::WallTime::duration>(
      std::chrono::file_clock::to_sys(modified));
}

}  // namespace

std::string FailedFilePattern(std::string_view batch_glob) {
  std::string pattern(batch_glob);
  // Only the first "*.json" is replaced: "batch_*.json" becomes "batch_*_failed", which matches
  // "batch_7.json_failed". A pattern without it is used as it stands.
  if (const std::size_t at = pattern.find("*.json"); at != std::string::npos)
    pattern.replace(at, 6, "*_failed");
  return pattern;
}

Clock::Duration FailedFileMaxAge(std::int64_t hours, const logging::Logger& logger) {
  // This is 876,000 hours, so a setting of 1,000,000 is cut to that. The cap keeps a huge setting
  // from overflowing when hours are converted to finer clock units.
  constexpr std::int64_t kMaxAgeHours = 24 * 365 * 100;
  if (hours > 0) return std::chrono::hours(std::min(hours, kMaxAgeHours));
  return LoopPeriod({"FAILED_FILE_CLEANUP_HOURS", hours, std::chrono::hours(1)}, logger);
}

Status RemoveOldFailedFiles(const FailedFileSweep& sweep, const logging::Logger& logger) {
  const std::string pattern = FailedFilePattern(sweep.batch_glob);
  if (Status valid = glob::Validate(pattern); !valid.ok()) return valid;
  const Clock::WallTime cutoff = sweep.now - sweep.max_age;
  std::int64_t removed = 0;
  for (const std::string& path : MatchingEntries(sweep.directory, pattern)) {
    const std::optional<Clock::WallTime> modified = ModifiedAt(path);
    // A file whose time cannot be read is kept, and so is one exactly at the cutoff: with a
    // 24-hour limit at noon, a file from noon yesterday stays and one from 11:59 goes.
    if (!modified || *modified >= cutoff) continue;
    logger.Debug().Str("filepath", path).Msg("removing old failed file to avoid system clutter");
    if (Status deleted = platform::RemoveEntry(path); !deleted.ok()) {
      logger.Error()
          .Err(deleted.error())
          .Str("filepath", path)
          .Msg("Failed to remove old failed file");
      // The failed file is not counted and stays in place for the next sweep.
      continue;
    }
    logger.Debug().Str("filepath", path).Msg("Removed old failed file");
    ++removed;
  }
  if (removed > 0) logger.Info().Int("removed_count", removed).Msg("Cleaned up old failed files");
  return {};
}

}  // namespace kelvarin::daemon

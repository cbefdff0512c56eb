/*
 * Copies a file into a temporary beside the destination and renames it into place once it is
 * complete. CopyFileAtomic opens both files and cleans up on every path after that, while
 * CopyThroughTemporary does the ordered work and stops at the first failure. The status returned
 * is that of the copy; trouble during cleanup is only logged.
 */
#include "fileio/copy_file.hpp"

#include "base/path.hpp"
#include "base/progress_bar.hpp"
#include "platform/file.hpp"

namespace kelvarin::fileio {

namespace {

Status CopyContents(platform::File& source, platform::File& target, ProgressBar& progress) {
  char buffer[64 * 1024];
  for (;;) {
    Result<std::size_t> n = source.Read(buffer);
    if (!n.ok()) return n.error();
    // A read of zero bytes marks the end of the source. A 300 KiB file read in full buffers takes
    // four reads of 64 KiB, one of 44 KiB and then the empty one.
    if (*n == 0) return {};
    if (Status written = target.WriteAll(std::string_view(buffer, *n)); !written.ok())
      return written;
    (void)progress.Add(*n);  // the display is best effort
  }
}

// Copies into the open temporary file and moves it over the destination.
Status CopyThroughTemporary(platform::File& source, platform::File& temporary,
                            const std::string& destination, const platform::FileInfo& info,
                            const std::string& description) {
  // The size taken beforehand only scales the bar; copying goes on until the source ends.
  ProgressBar progress(info.size, description);
  if (Status copied = CopyContents(source, temporary, progress); !copied.ok()) return copied;
  (void)progress.Finish();
  // The order matters: the contents reach the disk before the rename makes them visible, and the
  // mode is set while the file still has its temporary name, so the destination never shows up
  // with the wrong one.
  if (Status synced = temporary.Sync(); !synced.ok()) return synced;
  if (Status closed = temporary.Close(); !closed.ok()) return closed;
  if (Status mode = platform::Chmod(temporary.path(), info.mode); !mode.ok()) return mode;
  return platform::RenameReplacing(temporary.path(), destination);
}

}  // namespace

Status CopyFileAtomic(const std::string& source_path, const std::string& destination,
                      const std::string& description, const logging::Logger& logger) {
  Result<platform::FileInfo> info = platform::Stat(source_path);
  if (!info.ok()) return info.error();
  Result<platform::File> source = platform::File::OpenRead(source_path);
  if (!source.ok()) return source.error();
  // Being in the destination's own folder keeps the rename within one file system.
  const std::string temporary_path = destination + ".tmp";
  Result<platform::File> temporary = platform::File::CreateTruncate(temporary_path, 0666);
  if (!temporary.ok()) {
    if (Status closed = source->Close(); !closed.ok())
      logger.Error().Err(closed.error()).Msg("failed closing file");
    return temporary.error();
  }

  const Status status = CopyThroughTemporary(*source, *temporary, destination, *info, description);

  if (Status closed = source->Close(); !closed.ok())
    logger.Error().Err(closed.error()).Msg("failed closing file");
  (void)temporary->Close();  // already closed unless the copy failed early
  // After a successful rename nothing is left under this name, so removal happens only when a step
  // failed.
  if (PathExists(temporary_path)) {
    if (Status removed = platform::RemoveFile(temporary_path); !removed.ok()) {
      logger.Error().Err(removed.error()).Msg("failed to clean up temp file");
    }
  }
  return status;
}

}  // namespace kelvarin::fileio

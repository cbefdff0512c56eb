// The agent's footprint on the machine: the folders and files of its installation (home, bin,
// the download cache, the managed osquery, its own executable) and the only acts that create,
// replace or remove them. Every act goes through one FileSystem and keeps to these rules, so that
// a local user with no rights cannot turn the agent's folders against the machine:
//   - a folder is protected before anything is written into it, and what it already holds is
//     judged first: a folder that had to be put right is emptied, and in a protected one every
//     entry that is a link, belongs to someone else or may be changed by others is removed;
//   - files are only ever created new (never opened through a link or truncated), in a protected
//     folder, and put in place by a rename once complete and on disk;
//   - links are removed, never followed.
// A Footprint holds the layout it was made with and shares its FileSystem and logger; it keeps
// no other state. One thread at a time per act; acts on different paths may run concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "footprint/file_system.hpp"
#include "logging/logger.hpp"
#include "platform/process.hpp"
#include "service/layout.hpp"

namespace kelvarin::footprint {

// Permission bits of a placed executable: run by everyone, changed by its owner alone.
inline constexpr std::uint32_t kExecutableMode = 0755;

// Starts a detached process; the platform's by default, a recorder in tests.
using DetachedStarter = std::function<Status(const platform::ProcessSpec& spec)>;

class Footprint {
 public:
  // `progress` is where copies draw their progress bar (standard error when null).
  Footprint(service::InstallLayout layout, std::shared_ptr<FileSystem> files,
            logging::LoggerPtr logger, std::ostream* progress = nullptr);

  const service::InstallLayout& Layout() const { return layout_; }
  // The private download folder of the managed osquery.
  std::string CacheDir() const;
  // Where the agent installs osquery; the only osquery it ever replaces.
  const std::string& ManagedOSQueryPath() const { return layout_.osquery_primary; }
  FileSystem& Files() const { return *files_; }
  const logging::LoggerPtr& Logger() const { return logger_; }

  // Creates `path` protected for `access`, or puts an existing folder right, and keeps nothing
  // in it that the agent cannot trust (see the rules above). Fails when the folder cannot be
  // protected or an entry cannot be removed: the folder must not be used then.
  Status PrepareFolder(const std::string& path, platform::DirectoryAccess access);
  // The home and its bin folder (other users may list and run), ready for executables.
  Status PrepareInstallFolders();
  // The home and the download cache (administrators only).
  Status PrepareCache();

  // A new file at `path`, in a protected folder; an entry left there by an earlier run of the
  // agent is removed first.
  Result<std::unique_ptr<WritableFile>> CreateFile(const std::string& path, std::uint32_t mode);
  // Copies the agent's own file `source` to `destination` in one step: through a new
  // "<destination>.tmp" in the destination's protected folder, flushed to disk and renamed over
  // the destination, with a progress bar labelled `label`. The copy is an executable
  // (kExecutableMode) whatever the source's permissions. The destination is untouched unless the
  // rename succeeds, and the temporary file never outlives the call.
  Status CopyFileAtomic(const std::string& source, const std::string& destination,
                        const std::string& label);
  // Writes `text` to `destination` in one step, as CopyFileAtomic does, with permission bits
  // `mode`.
  Status WriteFileAtomic(const std::string& destination, std::string_view text, std::uint32_t mode);
  // The entry at `path` itself; a missing one fails with platform::kErrNotFound.
  Status RemoveFile(const std::string& path);
  // Removes `path` and everything below it without following a link; a missing path is no
  // error. Stops at the first entry that cannot be removed.
  Status RemoveTree(const std::string& path);
  // Removes `path` (a file or a folder tree) `delay_seconds` after this call, from a detached
  // shell, so that a running executable can take its own folder away once it has exited.
  Status DeleteAfterExit(const std::string& path, int delay_seconds,
                         const DetachedStarter& start = {});

 private:
  Status RequireProtectedFolderOf(const std::string& path);
  Status RemoveTreeAt(const std::string& path, int depth);
  Status Place(ReadableFile& source, const std::string& destination, const std::string& label);
  // Through a new "<destination>.tmp" that `fill` writes, flushed, closed and renamed over the
  // destination; the temporary file never outlives the call.
  Status WriteThroughTemporary(const std::string& destination, std::uint32_t mode,
                               const std::function<Status(WritableFile&)>& fill);

  const service::InstallLayout layout_;
  const std::shared_ptr<FileSystem> files_;
  const logging::LoggerPtr logger_;
  std::ostream* const progress_;
};

// One replacement of an executable with the previous one kept aside: Begin copies `target` to
// `backup`; Install puts the new file in place; RollBack moves the backup over the target again
// and Commit removes it. Neither copied nor reused.
class ExecutableSwap {
 public:
  static Result<ExecutableSwap> Begin(Footprint& footprint, std::string target, std::string backup,
                                      const std::string& label);
  Status Install(const std::string& source, const std::string& label);
  Status RollBack();
  // A failure to remove the backup is ignored: the next swap replaces it.
  void Commit();

  const std::string& backup() const { return backup_; }
  const std::string& target() const { return target_; }

 private:
  ExecutableSwap(Footprint& footprint, std::string target, std::string backup)
      : footprint_(&footprint), target_(std::move(target)), backup_(std::move(backup)) {}

  Footprint* footprint_;
  std::string target_;
  std::string backup_;
};

// The footprint of this machine's installation of `app_name`, read from the environment now.
std::shared_ptr<Footprint> SystemFootprint(std::string_view app_name, logging::LoggerPtr logger);

}  // namespace kelvarin::footprint

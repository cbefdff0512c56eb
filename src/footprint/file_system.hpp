// The narrow file-system seam of the agent's footprint: every act on the agent's own folders and
// files (installation, upgrades, removal) goes through a FileSystem, so the acts can be tried
// against an in-memory one that fails where a test says. Nothing here follows a link: entries
// are inspected, opened for reading, renamed and removed as they are, and files are only ever
// created new. SystemFileSystem is the machine's; it holds no state and is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.hpp"
#include "base/error.hpp"
#include "platform/entry.hpp"
#include "platform/protected_directory.hpp"

namespace kelvarin::footprint {

// A new file being written, by one thread.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status Write(std::string_view data) = 0;
  // Flushes what was written to the disk.
  virtual Status Sync() = 0;
  virtual Status Close() = 0;
};

// An open file being read, in order or at any offset, by one thread.
class ReadableFile : public ByteSource {
 public:
  // Fills `buffer` from `offset`, fewer bytes only at the end of the file.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, std::span<char> buffer) = 0;
  virtual std::uint64_t Size() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The entry itself; fails with platform::kErrNotFound when there is none.
  virtual Result<platform::EntryInfo> Inspect(const std::string& path) = 0;
  virtual Result<std::vector<std::string>> List(const std::string& folder) = 0;
  // Creates the folder protected for `access` (missing parents as ordinary folders), or resets
  // an existing one that is not (platform/protected_directory.hpp).
  virtual Result<platform::DirectoryOutcome> EnsureProtectedFolder(
      const std::string& path, platform::DirectoryAccess access) = 0;
  // Why the folder is not protected for `access`; empty when it is.
  virtual Result<std::string> CheckProtectedFolder(const std::string& path,
                                                   platform::DirectoryAccess access) = 0;
  // A file that did not exist (anything at `path`, a link included, fails with
  // platform::kErrAlreadyExists), with permission bits `mode` where the system has them.
  virtual Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path,
                                                          std::uint32_t mode) = 0;
  // A regular file only the agent may have written and may change; anything else fails with
  // platform::kErrUntrusted.
  virtual Result<std::unique_ptr<ReadableFile>> OpenOwn(const std::string& path) = 0;
  // Moves `from` to `to`, replacing what is at `to` in one step.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // The entry itself: a file, a link or an empty folder.
  virtual Status Remove(const std::string& path) = 0;
  // Hides the entry itself from ordinary listings (platform::HideEntry).
  virtual Status Hide(const std::string& path) = 0;
};

// The machine's file system.
std::shared_ptr<FileSystem> SystemFileSystem();

}  // namespace kelvarin::footprint

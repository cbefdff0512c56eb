// Files through the operating system: open modes the standard streams cannot express (create
// with permission bits, exclusive creation), flushing to disk and replacing rename. A File is
// owned by one thread at a time; the free functions are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/handle.hpp"
#include "platform/entry.hpp"

namespace kelvarin::platform {

// What opening one of the agent's own files insists on (EntryInfo's two judgements).
enum class Ownership {
  kMadeByAgent,         // no link, no foreign owner, one name: folders others may also write to
  kOnlyAgentMayChange,  // that, and no write access for other accounts: the agent's own folders
};

struct FileInfo {
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits; on Windows 0444 or 0666 from the read-only flag
};

class File {
 public:
  // Reading and writing; created if missing, truncated if present.
  static Result<File> CreateTruncate(const std::string& path, std::uint32_t mode);
  // Reading and writing; fails when anything, a link included, is at `path`. A new file gets its
  // folder's inherited protection (Windows) or `mode` less the umask (POSIX).
  static Result<File> CreateExclusive(const std::string& path, std::uint32_t mode);
  static Result<File> OpenRead(const std::string& path);
  // Writing at the end only; created if missing.
  static Result<File> OpenAppend(const std::string& path, std::uint32_t mode);
  // OpenRead and OpenAppend of a file the agent wrote: never through a link, and failing with
  // kErrUntrusted unless the open file is a regular file that passes `ownership`.
  static Result<File> OpenReadOwn(const std::string& path, Ownership ownership);
  static Result<File> OpenAppendOwn(const std::string& path, std::uint32_t mode,
                                    Ownership ownership);

  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;
  ~File() = default;

  const std::string& path() const { return path_; }
  // Bytes read into `buffer`; 0 at the end of the file.
  Result<std::size_t> Read(std::span<char> buffer);
  // Everything from the current position to the end of the file.
  Result<std::string> ReadRest();
  // Bytes read into `buffer` from `offset`, fewer only at the end of the file; the position of
  // Read is unspecified afterwards.
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<char> buffer);
  // The open file judged as InspectEntry judges an entry.
  Result<EntryInfo> Inspect() const;
  Status WriteAll(std::string_view data);
  // Cuts the file to `size` bytes; the next write goes there.
  Status TruncateTo(std::uint64_t size);
  Status Sync();
  Status Close();
  // Marks the file as in use for as long as it stays open, so TakeAbandoned and
  // RemoveIfAbandoned leave it alone: an advisory lock on POSIX (then the file must still be at
  // its path: a sweep may have removed it just before, which fails with kErrNotFound); on
  // Windows the open handle does.
  Status HoldWhileOpen();
  // The agent's own regular file at `path` (never a link's target, never a file someone else
  // made), opened for reading only when no process holds it (POSIX: its HoldWhileOpen lock;
  // Windows: any handle), and then held against every other process, so two processes never
  // take the same file. Empty when a process holds it.
  static Result<std::optional<File>> TakeAbandoned(const std::string& path);
  // Removes a file TakeAbandoned gave, still holding it, and closes it.
  Status RemoveTaken();

  struct Traits {
    using Value = std::intptr_t;
    static Value Invalid() { return -1; }
    static bool IsValid(Value value) { return value != -1; }
    static void Close(Value value);
  };

 private:
  File(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  // Fails with kErrUntrusted when the open file is not a regular file passing `ownership`.
  Status RequireOwn(Ownership ownership) const;

  std::string path_;
  UniqueHandle<Traits> handle_;
};

Result<FileInfo> Stat(const std::string& path);
Status Chmod(const std::string& path, std::uint32_t mode);
// Creates `path` and its missing parents with `mode` (less the umask; ignored on Windows).
// Succeeds when the directory exists already, fails when `path` is something else.
Status MakeDirectories(const std::string& path, std::uint32_t mode);
// MakeDirectories for the folder that holds `path` (mode 0755).
Status MakeParentDirectories(const std::string& path);
// Renames `from` to `to`, replacing `to` in one step when it exists.
Status RenameReplacing(const std::string& from, const std::string& to);
Status RemoveFile(const std::string& path);
// File::TakeAbandoned, then RemoveTaken: true when the file was removed, false when a process
// holds it.
Result<bool> RemoveIfAbandoned(const std::string& path);
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace kelvarin::platform

// Files through the operating system: open modes the standard streams cannot express (create
// with permission bits, exclusive creation), flushing to disk and replacing rename. A File is
// owned by one thread at a time; the free functions are thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/handle.hpp"

namespace kelvarin::platform {

struct FileInfo {
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits; on Windows 0444 or 0666 from the read-only flag
};

class File {
 public:
  // Reading and writing; created if missing, truncated if present.
  static Result<File> CreateTruncate(const std::string& path, std::uint32_t mode);
  // Reading and writing; fails when the file exists.
  static Result<File> CreateExclusive(const std::string& path, std::uint32_t mode);
  static Result<File> OpenRead(const std::string& path);
  // Writing at the end only; created if missing.
  static Result<File> OpenAppend(const std::string& path, std::uint32_t mode);

  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;
  ~File() = default;

  const std::string& path() const { return path_; }
  // Bytes read into `buffer`; 0 at the end of the file.
  Result<std::size_t> Read(std::span<char> buffer);
  Status WriteAll(std::string_view data);
  // Cuts the file to `size` bytes; the next write goes there.
  Status TruncateTo(std::uint64_t size);
  Status Sync();
  Status Close();

  struct Traits {
    using Value = std::intptr_t;
    static Value Invalid() { return -1; }
    static bool IsValid(Value value) { return value != -1; }
    static void Close(Value value);
  };

 private:
  File(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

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
Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace kelvarin::platform

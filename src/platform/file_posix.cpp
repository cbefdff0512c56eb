/*
 * Implements File and the free file functions on POSIX descriptors. The opening functions get a
 * descriptor from one of two helpers and wrap it in a File, which closes it; the "Own" variants
 * refuse links and then check the open file before handing it out. Abandoned files are settled
 * between processes with flock: a writer calls HoldWhileOpen after creating its file, and a sweep
 * calls TakeAbandoned and then RemoveTaken, so the lock decides which of them has the file.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/entry_posix.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "platform/posix_util.hpp"

namespace kelvarin::platform {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

Result<std::intptr_t> Open(const std::string& path, int flags, std::uint32_t mode) {
  // O_CLOEXEC is part of the open itself, so a child process started by another thread at that
  // moment cannot inherit the descriptor across exec.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return PosixError("open " + path, errno);
  return std::intptr_t{fd};
}

// Never through a link, and without waiting for a writer when a pipe has taken the file's place.
Result<std::intptr_t> OpenNoFollow(const std::string& path, int flags, std::uint32_t mode) {
  const int fd =
      ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0) return std::intptr_t{fd};
  // ELOOP is how O_NOFOLLOW reports a link at the path. It becomes kErrUntrusted, the same kind
  // RequireOwn gives, so callers need to test for only one.
  if (errno == ELOOP)
    return Error("open " + path + ": not the agent's own file: it is a link", kErrUntrusted);
  return PosixError("open " + path, errno);
}

}  // namespace

void File::Traits::Close(Value value) { ::close(Fd(value)); }

Result<File> File::CreateTruncate(const std::string& path, std::uint32_t mode) {
  Result<std::intptr_t> fd = Open(path, O_RDWR | O_CREAT | O_TRUNC, mode);
  if (!fd.ok()) return fd.error();
  return File(path, *fd);
}

Result<File> File::CreateExclusive(const std::string& path, std::uint32_t mode) {
  // O_EXCL makes the check and the creation one step: of two processes creating the same path, one
  // gets the file and the other fails with EEXIST.
  Result<std::intptr_t> fd = Open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (!fd.ok()) return fd.error();
  return File(path, *fd);
}

Result<File> File::OpenRead(const std::string& path) {
  Result<std::intptr_t> fd = Open(path, O_RDONLY, 0);
  if (!fd.ok()) return fd.error();
  return File(path, *fd);
}

Result<File> File::OpenAppend(const std::string& path, std::uint32_t mode) {
  Result<std::intptr_t> fd = Open(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  if (!fd.ok()) return fd.error();
  return File(path, *fd);
}

Result<File> File::OpenReadOwn(const std::string& path, Ownership ownership) {
  Result<std::intptr_t> fd = OpenNoFollow(path, O_RDONLY, 0);
  if (!fd.ok()) return fd.error();
  // The File owns the descriptor before the check runs, so a refusal closes it on the way out.
  File file(path, *fd);
  if (Status own = file.RequireOwn(ownership); !own.ok()) return own.error();
  return file;
}

Result<File> File::OpenAppendOwn(const std::string& path, std::uint32_t mode, Ownership ownership) {
  Result<std::intptr_t> fd = OpenNoFollow(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  if (!fd.ok()) return fd.error();
  // The open may just have created the file or may have found an old one; both are checked, and
  // nothing is written before the check passes.
  File file(path, *fd);
  if (Status own = file.RequireOwn(ownership); !own.ok()) return own.error();
  return file;
}

Result<std::size_t> File::ReadAt(std::uint64_t offset, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // pread may return less than was asked, so the loop goes on where it stopped: with 10 bytes
    // wanted at offset 100 and 6 received, the next call asks for 4 at offset 106.
    const ssize_t n = ::pread(Fd(handle_.get()), buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return PosixError("read " + path_, errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<EntryInfo> File::Inspect() const {
  struct stat info {};
  if (::fstat(Fd(handle_.get()), &info) != 0) return PosixError("inspect " + path_, errno);
  return EntryFromStat(info);
}

Result<std::size_t> File::Read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(Fd(handle_.get()), buffer.data(), buffer.size());
    // A short read is passed on as it is, and 0 means the end of the file; only a call interrupted
    // by a signal is repeated.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return PosixError("read " + path_, errno);
  }
}

Status File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(Fd(handle_.get()), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PosixError("write " + path_, errno);
    }
    // write may take only part of the data, so the part taken is dropped and the loop sends the
    // rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status File::TruncateTo(std::uint64_t size) {
  if (::ftruncate(Fd(handle_.get()), static_cast<off_t>(size)) != 0) {
    return PosixError("truncate " + path_, errno);
  }
  // ftruncate leaves the file position alone. Without this seek, cutting a file from ten bytes to
  // four would put the next write at offset 10, with zeros filling the gap.
  if (::lseek(Fd(handle_.get()), static_cast<off_t>(size), SEEK_SET) < 0) {
    return PosixError("seek " + path_, errno);
  }
  return {};
}

Status File::Sync() {
  if (::fsync(Fd(handle_.get())) != 0) return PosixError("sync " + path_, errno);
  return {};
}

Status File::HoldWhileOpen() {
  // A sweep removes a file only while holding this lock, so once it is held and the file is
  // still at its path, no sweep can take it away any more.
  while (::flock(Fd(handle_.get()), LOCK_EX) != 0) {
    if (errno != EINTR) return PosixError("lock " + path_, errno);
  }
  struct stat held {};
  struct stat named {};
  if (::fstat(Fd(handle_.get()), &held) != 0) return PosixError("lock " + path_, errno);
  // Device and inode together identify a file, so a new file under the same name does not pass for
  // the held one. lstat keeps a link at the path from being followed to its target.
  if (::lstat(path_.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino) {
    return Error("lock " + path_ + ": removed before it could be held", kErrNotFound);
  }
  return {};
}

Result<std::optional<File>> File::TakeAbandoned(const std::string& path) {
  Result<File> file = OpenReadOwn(path, Ownership::kMadeByAgent);
  if (!file.ok()) return file.error();
  // Does not wait: a lock held elsewhere means the file is in use, which is an answer and not an
  // error. The lock lasts as long as the descriptor, so the returned File must stay open while the
  // claim matters.
  if (::flock(Fd(file->handle_.get()), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<File>();
    return PosixError("lock " + path, errno);
  }
  return std::optional<File>(std::move(*file));
}

Status File::RemoveTaken() {
  // Removed while the lock is held: a writer that created the file but has not locked it yet
  // waits for it and then finds its file gone.
  if (::unlink(path_.c_str()) != 0) return PosixError("remove " + path_, errno);
  // Closing gives up the lock, so it has to come after the unlink.
  return Close();
}

Status File::Close() {
  if (!handle_.valid()) return {};
  // release() empties the handle before the close, so the destructor cannot close the same number
  // again when it may already belong to another file. A second Close finds no handle and succeeds.
  if (::close(Fd(handle_.release())) != 0) return PosixError("close " + path_, errno);
  return {};
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PosixError("stat " + path, errno);
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644.
  return FileInfo{static_cast<std::uint64_t>(info.st_size),
                  static_cast<std::uint32_t>(info.st_mode & 07777)};
}

Status Chmod(const std::string& path, std::uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    return PosixError("chmod " + path, errno);
  return {};
}

Status MakeDirectories(const std::string& path, std::uint32_t mode) {
  // The search starts at 1 so that a leading slash does not yield an empty parent: "/a/b" makes
  // "/a" here and "/a/b" after the loop.
  for (std::size_t end = path.find('/', 1); end != std::string::npos;
       end = path.find('/', end + 1)) {
    const std::string parent = path.substr(0, end);
    if (::mkdir(parent.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return PosixError("mkdir " + parent, errno);
    }
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return PosixError("mkdir " + path, errno);
  }
  struct stat info {};
  // EEXIST says only that something is there, so this decides whether it is a directory. stat
  // follows links, so a link to a directory is accepted.
  if (::stat(path.c_str(), &info) != 0) return PosixError("mkdir " + path, errno);
  if (!S_ISDIR(info.st_mode)) return PosixError("mkdir " + path, ENOTDIR);
  return {};
}

Status RenameReplacing(const std::string& from, const std::string& to) {
  // Both paths must be on one file system; otherwise rename fails with EXDEV, and no copy is
  // attempted.
  if (::rename(from.c_str(), to.c_str()) != 0)
    return PosixError("rename " + from + " " + to, errno);
  return {};
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return PosixError("remove " + path, errno);
  return {};
}

}  // namespace kelvarin::platform

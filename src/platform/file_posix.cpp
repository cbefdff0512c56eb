#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.hpp"
#include "platform/posix_util.hpp"

namespace kelvarin::platform {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

Result<std::intptr_t> Open(const std::string& path, int flags, std::uint32_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return PosixError("open " + path, errno);
  return std::intptr_t{fd};
}

}  // namespace

void File::Traits::Close(Value value) { ::close(Fd(value)); }

Result<File> File::CreateTruncate(const std::string& path, std::uint32_t mode) {
  Result<std::intptr_t> fd = Open(path, O_RDWR | O_CREAT | O_TRUNC, mode);
  if (!fd.ok()) return fd.error();
  return File(path, *fd);
}

Result<File> File::CreateExclusive(const std::string& path, std::uint32_t mode) {
  Result<std::intptr_t> fd = Open(path, O_RDWR | O_CREAT | O_EXCL, mode);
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

Result<std::size_t> File::Read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(Fd(handle_.get()), buffer.data(), buffer.size());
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
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status File::TruncateTo(std::uint64_t size) {
  if (::ftruncate(Fd(handle_.get()), static_cast<off_t>(size)) != 0) {
    return PosixError("truncate " + path_, errno);
  }
  if (::lseek(Fd(handle_.get()), static_cast<off_t>(size), SEEK_SET) < 0) {
    return PosixError("seek " + path_, errno);
  }
  return {};
}

Status File::Sync() {
  if (::fsync(Fd(handle_.get())) != 0) return PosixError("sync " + path_, errno);
  return {};
}

Status File::Close() {
  if (!handle_.valid()) return {};
  if (::close(Fd(handle_.release())) != 0) return PosixError("close " + path_, errno);
  return {};
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PosixError("stat " + path, errno);
  return FileInfo{static_cast<std::uint64_t>(info.st_size),
                  static_cast<std::uint32_t>(info.st_mode & 07777)};
}

Status Chmod(const std::string& path, std::uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    return PosixError("chmod " + path, errno);
  return {};
}

Status MakeDirectories(const std::string& path, std::uint32_t mode) {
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
  if (::stat(path.c_str(), &info) != 0) return PosixError("mkdir " + path, errno);
  if (!S_ISDIR(info.st_mode)) return PosixError("mkdir " + path, ENOTDIR);
  return {};
}

Status RenameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return PosixError("rename " + from + " " + to, errno);
  return {};
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return PosixError("remove " + path, errno);
  return {};
}

}  // namespace kelvarin::platform

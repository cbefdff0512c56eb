#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.hpp"
#include "platform/posix_util.hpp"
#include "platform/protected_directory.hpp"

namespace kelvarin::platform {

namespace {

mode_t ModeFor(DirectoryAccess access) {
  return access == DirectoryAccess::kAdministratorsOnly ? 0700 : 0755;
}

std::string Octal(mode_t mode) {
  char text[8] = {};
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The folder itself, never what a link in its place points to; checked and changed through this
// descriptor, so the folder checked is the folder changed.
Result<UniqueFd> OpenFolder(const std::string& path) {
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return PosixError("open folder " + path, errno);
  return folder;
}

// An agent running as root wants root's folders; otherwise its own are the best it can have.
Result<std::string> WhyNotProtected(int folder, const std::string& path, DirectoryAccess access) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return PosixError("stat " + path, errno);
  if (info.st_uid != ::geteuid()) return "it is owned by uid " + std::to_string(info.st_uid);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "group or others may write to it (mode " + Octal(info.st_mode) + ")";
  if (access == DirectoryAccess::kAdministratorsOnly && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return "group or others may read it (mode " + Octal(info.st_mode) + ")";
  return std::string();
}

Status Protect(int folder, const std::string& path, DirectoryAccess access) {
  if (::geteuid() == 0 && ::fchown(folder, 0, 0) != 0) return PosixError("chown " + path, errno);
  if (::fchmod(folder, ModeFor(access)) != 0) return PosixError("chmod " + path, errno);
  Result<std::string> gap = WhyNotProtected(folder, path, access);
  if (!gap.ok()) return gap.error();
  if (!gap->empty()) return Error("protecting " + path + ": it did not hold: " + *gap);
  return {};
}

}  // namespace

Result<DirectoryOutcome> EnsureProtectedDirectory(const std::string& path, DirectoryAccess access) {
  if (Status parents = MakeParentDirectories(path); !parents.ok()) return parents.error();
  const bool created = ::mkdir(path.c_str(), ModeFor(access)) == 0;
  if (!created && errno != EEXIST) return PosixError("mkdir " + path, errno);
  Result<UniqueFd> folder = OpenFolder(path);
  if (!folder.ok()) return folder.error();
  DirectoryOutcome outcome{.created = created, .reset_reason = {}};
  if (!created) {
    Result<std::string> gap = WhyNotProtected(folder->get(), path, access);
    if (!gap.ok()) return gap.error();
    if (gap->empty()) return outcome;
    outcome.reset_reason = *gap;
  }
  // A new folder is set too: mkdir's mode went through the umask and its group may be the
  // parent's.
  if (Status status = Protect(folder->get(), path, access); !status.ok()) return status.error();
  return outcome;
}

Result<std::string> CheckProtectedDirectory(const std::string& path, DirectoryAccess access) {
  Result<UniqueFd> folder = OpenFolder(path);
  if (!folder.ok()) return folder.error();
  return WhyNotProtected(folder->get(), path, access);
}

}  // namespace kelvarin::platform

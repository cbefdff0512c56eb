/*
 * Judges, removes and checks file system entries on POSIX by what lstat says of the path itself,
 * so a link in the last position is not followed. EntryFromStat builds the whole verdict from one
 * stat record, using mode, owner and link count, and makes no further look at the path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/entry.hpp"
#include "platform/entry_posix.hpp"
#include "platform/posix_util.hpp"

namespace kelvarin::platform {

namespace {

EntryKind KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::kLink;
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100666 prints as
// 0666.
std::string Octal(mode_t mode) {
  char text[8] = {};
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string WhyForeign(const struct stat& info) {
  switch (KindOf(info.st_mode)) {
    case EntryKind::kLink:
      return "it is a link";
    case EntryKind::kOther:
      return "it is neither a file nor a folder";
    case EntryKind::kFile:
    case EntryKind::kFolder:
      break;
  }
  // Root is accepted beside the process's own account: running as uid 1000, owners 0 and 1000 pass
  // and 1001 does not.
  if (info.st_uid != 0 && info.st_uid != ::geteuid())
    return "it is owned by uid " + std::to_string(info.st_uid);
  // Only files are held to one name, because a folder's link count commonly exceeds one through
  // its own "." entry.
  if (S_ISREG(info.st_mode) && info.st_nlink > 1)
    return "it has " + std::to_string(info.st_nlink) + " names (hard links)";
  return {};
}

std::string WhyOpenToOthers(const struct stat& info) {
  // A link's own mode commonly reads 0777 without granting anyone anything, so it is no reason
  // here.
  if (S_ISLNK(info.st_mode) || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  return "group or others may write to it (mode " + Octal(info.st_mode) + ")";
}

}  // namespace

EntryInfo EntryFromStat(const struct stat& info) {
  return EntryInfo{.kind = KindOf(info.st_mode),
                   .size = static_cast<std::uint64_t>(info.st_size),
                   .identity = {static_cast<std::uint64_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino)},
                   .foreign = WhyForeign(info),
                   .open_to_others = WhyOpenToOthers(info)};
}

Result<EntryInfo> InspectEntry(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return PosixError("inspect " + path, errno);
  return EntryFromStat(info);
}

Status RemoveEntry(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return PosixError("remove " + path, errno);
  // rmdir takes only an empty folder, so one with content fails and keeps it. A link to a folder
  // goes to unlink, since lstat gave the link's own mode.
  const int removed = S_ISDIR(info.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (removed != 0) return PosixError("remove " + path, errno);
  return {};
}

Status HideEntry(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return PosixError("hide " + path, errno);
  return {};
}

}  // namespace kelvarin::platform

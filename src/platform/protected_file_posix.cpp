/*
 * Writes a secret to a temporary file made with mode 0600, flushes it, closes it and renames it
 * over the target, so that a reader of the target finds the old text or the new one.
 * ReadFileProtection and ProtectionToApply report the mode found and the mode used.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/file.hpp"
#include "platform/posix_util.hpp"
#include "platform/protected_file.hpp"

namespace kelvarin::platform {

Status WriteProtectedFile(const std::string& path, std::string_view text) {
  const std::string temporary = path + ".tmp";
  (void)RemoveFile(temporary);  // a leftover of an interrupted write
  // ProtectionToApply has no failing path here, so its result is used without a check.
  Result<File> file = File::CreateExclusive(temporary, ProtectionToApply()->mode);
  if (!file.ok()) return file.error();
  Status status = file->WriteAll(text);
  if (status.ok()) status = file->Sync();
  // Close runs even after a failed write, but its error counts only if nothing failed earlier, so
  // the first cause is the one returned.
  if (Status closed = file->Close(); status.ok()) status = closed;
  if (status.ok()) status = RenameReplacing(temporary, path);
  if (!status.ok()) (void)RemoveFile(temporary);
  return status;
}

Result<FileProtection> ReadFileProtection(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PosixError("stat " + path, errno);
  FileProtection protection;
  protection.mode = info.st_mode & 07777;
  return protection;
}

Result<FileProtection> ProtectionToApply() {
  FileProtection protection;
  protection.mode = 0600;
  return protection;
}

}  // namespace kelvarin::platform

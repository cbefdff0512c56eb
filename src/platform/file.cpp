/*
 * Holds the file operations that need no system call of their own and are built on the ones each
 * platform supplies. RequireOwn is the check behind the "Own" ways of opening a file.
 */
#include "platform/file.hpp"

#include "base/path.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::platform {

Status MakeParentDirectories(const std::string& path) {
  std::filesystem::path folder = PathFromUtf8(path);
  if (!folder.has_filename()) folder = folder.parent_path();  // "a/b/" names b
  const std::filesystem::path parent = folder.parent_path();
  // A bare name such as "f" has an empty parent and a root is its own parent; neither leaves a
  // folder to create.
  if (parent.empty() || parent == folder) return {};
  return MakeDirectories(PathToUtf8(parent), 0755);
}

Status File::RequireOwn(Ownership ownership) const {
  // Judges the open file, not whatever is at the path by now, so the file checked is the file
  // used.
  Result<EntryInfo> info = Inspect();
  if (!info.ok()) return info.error();
  std::string why = ownership == Ownership::kMadeByAgent ? info->foreign : info->Untrusted();
  if (why.empty() && info->kind != EntryKind::kFile) why = "it is not a file";
  if (why.empty()) return {};
  return Error("open " + path_ + ": not the agent's own file: " + why, kErrUntrusted);
}

Result<std::string> File::ReadRest() {
  std::string content;
  char buffer[65536];
  for (;;) {
    Result<std::size_t> n = Read(buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) return content;
    content.append(buffer, *n);
  }
}

Result<bool> RemoveIfAbandoned(const std::string& path) {
  Result<std::optional<File>> taken = File::TakeAbandoned(path);
  if (!taken.ok()) return taken.error();
  // The Result tells whether taking failed; the optional inside it is empty when a process holds
  // the file.
  if (!*taken) return false;
  if (Status removed = (*taken)->RemoveTaken(); !removed.ok()) return removed.error();
  return true;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  Result<File> file = File::OpenRead(path);
  if (!file.ok()) return file.error();
  return file->ReadRest();
}

}  // namespace kelvarin::platform

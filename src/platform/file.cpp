#include "platform/file.hpp"

#include "base/path.hpp"

namespace kelvarin::platform {

Status MakeParentDirectories(const std::string& path) {
  std::filesystem::path folder = PathFromUtf8(path);
  if (!folder.has_filename()) folder = folder.parent_path();  // "a/b/" names b
  const std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return {};
  return MakeDirectories(PathToUtf8(parent), 0755);
}

Result<std::string> ReadWholeFile(const std::string& path) {
  Result<File> file = File::OpenRead(path);
  if (!file.ok()) return file.error();
  std::string content;
  char buffer[65536];
  for (;;) {
    Result<std::size_t> n = file->Read(buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) return content;
    content.append(buffer, *n);
  }
}

}  // namespace kelvarin::platform

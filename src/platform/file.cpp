#include "platform/file.hpp"

namespace kelvarin::platform {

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

#include <unistd.h>

#include <cerrno>

#include "platform/standard_streams.hpp"

namespace kelvarin::platform {

// A terminal takes the UTF-8 bytes as they are, like a pipe or a file.
bool WriteStandardStream(StandardStream stream, std::string_view text) {
  const int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace kelvarin::platform

// A source of bytes read piece by piece: a child's standard output, a file, a string. Whoever
// holds one reads it from one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvarin {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to buffer.size() bytes into `buffer`; 0 only at the end.
  virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
};

// The bytes of a text the caller keeps alive.
class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string_view text) : rest_(text) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), rest_.size());
    rest_.copy(buffer.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

// Reads `source` to its end and gives what it held.
inline Result<std::string> ReadAllOf(ByteSource& source) {
  std::string text;
  char buffer[65536];
  for (;;) {
    Result<std::size_t> n = source.Read(buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) return text;
    text.append(buffer, *n);
  }
}

}  // namespace kelvarin

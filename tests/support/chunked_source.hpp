// A ByteSource that hands out a text in pieces of at most a chosen size, as a pipe might, so
// every cut position can be tried. One thread.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "base/byte_source.hpp"

namespace kelvarin::testing {

class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(std::string_view text, std::size_t piece) : rest_(text), piece_(piece) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    const std::size_t n = std::min({buffer.size(), rest_.size(), piece_});
    rest_.copy(buffer.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
  std::size_t piece_;
};

}  // namespace kelvarin::testing

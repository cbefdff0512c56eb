// What the fuzz targets assert. A broken promise prints what was promised and aborts, so that
// libFuzzer reports it as a crash and keeps the input. Header-only; used by one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace kelvarin::fuzz {

[[noreturn]] inline void Broken(std::string_view promise, std::string_view detail = {}) {
  std::fprintf(stderr, "broken promise: %.*s\n", static_cast<int>(promise.size()), promise.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void Expect(bool holds, std::string_view promise, std::string_view detail = {}) {
  if (!holds) Broken(promise, detail);
}

// The fuzzer's bytes as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Two inputs in one: before the first line feed, and after it (empty without one).
inline std::pair<std::string_view, std::string_view> SplitAtFirstLine(std::string_view input) {
  const std::size_t feed = std::min(input.find('\n'), input.size());
  return {input.substr(0, feed), input.substr(std::min(feed + 1, input.size()))};
}

}  // namespace kelvarin::fuzz

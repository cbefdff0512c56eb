// What the fuzz targets assert. A broken promise prints what was promised and aborts, so that
// libFuzzer reports it as a crash and keeps the input. Header-only; used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

}  // namespace kelvarin::fuzz

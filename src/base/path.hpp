// std::filesystem::path from and to UTF-8 text on every platform (on Windows a path built from a
// plain std::string would be read in the ANSI code page). Pure functions, thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvarin {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Joins with the platform's separator.
inline std::string JoinPath(std::string_view base, std::string_view name) {
  return PathToUtf8(PathFromUtf8(base) / PathFromUtf8(name));
}

// Whether something exists at `path`; a path whose status cannot be read counts as missing.
inline bool PathExists(std::string_view path) {
  std::error_code unreadable;
  return std::filesystem::exists(PathFromUtf8(path), unreadable);
}

// Whether `path` names a regular file (links followed); one whose status cannot be read does not.
inline bool IsRegularFile(std::string_view path) {
  std::error_code unreadable;
  return std::filesystem::is_regular_file(PathFromUtf8(path), unreadable);
}

}  // namespace kelvarin

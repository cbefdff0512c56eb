/*
 * Writes UTF-8 text to the process's standard output or error on Windows. The handle is looked up
 * and classified anew on each call, so a redirected stream is followed. A console gets the text as
 * UTF-16 in chunks, anything else the bytes as they are; both loops go on after a partial write.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "base/utf.hpp"
#include "platform/standard_streams.hpp"

namespace kelvarin::platform {

namespace {

// Small enough for every console host; a pipe or file takes any size in one call.
constexpr std::size_t kMaxConsoleChunk = 8192;

HANDLE StreamHandle(StandardStream stream) {
  return ::GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

StreamRoute RouteOf(HANDLE handle) {
  DWORD mode = 0;
  return RouteFor(::GetFileType(handle) == FILE_TYPE_CHAR, ::GetConsoleMode(handle, &mode) != 0);
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

bool WriteConsoleText(HANDLE console, std::string_view text) {
  const std::wstring wide = utf::Widen(text);
  for (std::size_t done = 0; done < wide.size();) {
    std::size_t chunk = std::min(wide.size() - done, kMaxConsoleChunk);
    // A surrogate pair stays in one call.
    if (done + chunk < wide.size() && IsHighSurrogate(wide[done + chunk - 1])) --chunk;
    DWORD written = 0;
    if (!::WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(chunk), &written,
                         nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool WriteBytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const auto size = static_cast<DWORD>(std::min<std::size_t>(text.size(), MAXDWORD));
    DWORD written = 0;
    // Success with nothing written counts as failure, since the loop would otherwise never end.
    if (!::WriteFile(handle, text.data(), size, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool WriteStandardStream(StandardStream stream, std::string_view text) {
  const HANDLE handle = StreamHandle(stream);  // the process's, never closed here
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  return RouteOf(handle) == StreamRoute::kConsoleText ? WriteConsoleText(handle, text)
                                                      : WriteBytes(handle, text);
}

}  // namespace kelvarin::platform

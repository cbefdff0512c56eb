#include <string>

#include "base/strings.hpp"
#include "base/utf.hpp"
#include "platform/os_error.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

Error WinError(std::string_view operation, DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const UniqueLocalMemory owned(buffer);
  std::string text;
  if (length > 0) {
    text = std::string(strings::TrimSpace(utf::Narrow(std::wstring_view(buffer, length))));
  }
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return Error(std::string(operation) + ": " + text);
}

Error LastOsError(std::string_view operation) { return WinError(operation, ::GetLastError()); }

}  // namespace kelvarin::platform

#include <string>

#include "base/strings.hpp"
#include "base/utf.hpp"
#include "platform/os_error.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

namespace {

const ErrorKind* KindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return &kErrNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return &kErrAlreadyExists;
    case ERROR_ACCESS_DENIED:
      return &kErrAccessDenied;
    default:
      return nullptr;
  }
}

}  // namespace

Error WinSystemError(DWORD code) {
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
  const OsErrorCode os_code{static_cast<long>(code)};
  if (const ErrorKind* kind = KindOf(code))
    return Error::WithKindAndPayload(std::move(text), *kind, os_code);
  return Error::WithPayload(std::move(text), os_code);
}

Error WinError(std::string_view operation, DWORD code) {
  return Wrap(operation, WinSystemError(code));
}

Error LastOsError(std::string_view operation) { return WinError(operation, ::GetLastError()); }

}  // namespace kelvarin::platform

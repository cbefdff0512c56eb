// Shared by the WinHTTP transport files only: handle ownership and error text.
#pragma once

#include <windows.h>

#include <winhttp.h>

#include <string_view>

#include "base/error.hpp"
#include "base/handle.hpp"

namespace kelvarin::http {

struct InternetHandleTraits {
  using Value = HINTERNET;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value handle) { return handle != nullptr; }
  static void Close(Value handle) { ::WinHttpCloseHandle(handle); }
};
using UniqueInternet = UniqueHandle<InternetHandleTraits>;

// "operation: text of the WinHTTP or system error (code)".
Error WinHttpError(std::string_view operation, DWORD code);

}  // namespace kelvarin::http

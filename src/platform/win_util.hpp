// Shared by the Windows platform files only.
#pragma once

#include <windows.h>

#include <string_view>

#include "base/error.hpp"
#include "base/handle.hpp"

namespace kelvarin::platform {

Error WinError(std::string_view operation, DWORD code);
// The system's message alone, for callers that add their own context.
Error WinSystemError(DWORD code);

// Kernel object handles; both null and INVALID_HANDLE_VALUE mean "none".
struct WinHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void Close(Value handle) { ::CloseHandle(handle); }
};
using UniqueWinHandle = UniqueHandle<WinHandleTraits>;

struct LocalMemoryTraits {
  using Value = HLOCAL;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value memory) { return memory != nullptr; }
  static void Close(Value memory) { ::LocalFree(memory); }
};
using UniqueLocalMemory = UniqueHandle<LocalMemoryTraits>;

// Handles of the Service Control Manager and of the services opened through it.
struct ScHandleTraits {
  using Value = SC_HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value handle) { return handle != nullptr; }
  static void Close(Value handle) { ::CloseServiceHandle(handle); }
};
using UniqueScHandle = UniqueHandle<ScHandleTraits>;

}  // namespace kelvarin::platform

#include <windows.h>

#include "base/utf.hpp"
#include "platform/thread_name.hpp"

namespace kelvarin::platform {

namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up at run time: Windows 10 before version 1607 has no SetThreadDescription, and the
// executable must still start there.
SetThreadDescriptionFunction FindSetThreadDescription() {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  // Through the generic function pointer type, which GCC lets any function pointer convert to.
  return reinterpret_cast<SetThreadDescriptionFunction>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetThreadDescription")));
}

}  // namespace

void NameCurrentThread(std::string_view name) {
  if (const SetThreadDescriptionFunction set = FindSetThreadDescription()) {
    (void)set(::GetCurrentThread(), utf::Widen(name).c_str());
  }
}

}  // namespace kelvarin::platform

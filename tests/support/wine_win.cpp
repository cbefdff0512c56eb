/*
 * Detects Wine by an export that its ntdll.dll has and Windows' own lacks.
 */
#include <windows.h>

#include "support/wine.hpp"

namespace kelvarin::testing {

bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace kelvarin::testing

// Shared by the Windows platform files only.
#pragma once

#include <windows.h>

#include <string>

#include "platform/entry.hpp"

namespace kelvarin::platform {

// The entry an open handle (with READ_CONTROL and FILE_READ_ATTRIBUTES) refers to, judged as
// InspectEntry judges it; `path` names it in errors.
Result<EntryInfo> InspectOpenEntry(HANDLE handle, const std::string& path);

}  // namespace kelvarin::platform

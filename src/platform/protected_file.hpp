// Files that hold secrets (the device token): readable only by the operating system and
// administrators from the moment they exist. The text goes to a new temporary file created with
// that protection and is then renamed over the target, so neither a fresh file nor a rewritten
// one is ever exposed with weaker permissions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvarin::platform {

// Windows: a protected DACL with exactly LocalSystem and Administrators, full control.
// POSIX: mode 0600, owned by the writer (root for an installed agent).
Status WriteProtectedFile(const std::string& path, std::string_view text);

// What the protection of an existing file looks like, for checks and tests.
struct FileProtection {
  bool protected_from_inheritance = false;  // Windows: DACL marked protected
  int allow_entries = 0;                    // Windows: access-allowed ACEs
  bool system_full_control = false;         // Windows: LocalSystem has GENERIC_ALL/FILE_ALL_ACCESS
  bool administrators_full_control = false;
  unsigned mode = 0;  // POSIX permission bits
};
Result<FileProtection> ReadFileProtection(const std::string& path);
// The protection WriteProtectedFile gives a file, read back from the security descriptor it
// builds (Windows) or the mode it uses (POSIX); for checks where the file system cannot keep a
// DACL (Wine stores none for files).
Result<FileProtection> ProtectionToApply();

}  // namespace kelvarin::platform

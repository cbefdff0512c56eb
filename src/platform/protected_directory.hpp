// Folders the agent keeps its own files in (its home, its bin folder, the default output folder):
// created so that only the operating system and administrators can change them, and put right
// when they exist already with a foreign owner or permissions that let other users in. An
// administrator-owned folder is what keeps a planted executable or a swapped result file out.
// Thread-safe; two calls racing on the same folder both end with it protected.
#pragma once

#include <string>

#include "base/error.hpp"

namespace kelvarin::platform {

enum class DirectoryAccess {
  kUsersReadExecute,    // other users may list the folder and run what is in it
  kAdministratorsOnly,  // other users get nothing
};

struct DirectoryOutcome {
  bool created = false;
  // Why an existing folder's owner and permissions were reset; empty when they were kept.
  std::string reset_reason;
};

// Creates missing parents as ordinary folders, then `path` itself protected:
//   Windows: owner Administrators; a protected DACL (nothing inherited) giving LocalSystem and
//     Administrators full control and, for kUsersReadExecute, Users read and execute, all
//     inherited by files and subfolders.
//   POSIX: mode 0755 (0700 for kAdministratorsOnly), owned by root:root when running as root.
// An existing folder is reset to the same when CheckProtectedDirectory finds a gap. Fails when
// `path` is not a folder (a link to one included), cannot be created or reset, or when the file
// system does not keep the protection (Wine's cannot take read access from other users).
Result<DirectoryOutcome> EnsureProtectedDirectory(const std::string& path, DirectoryAccess access);

// Why the folder at `path` is not protected for `access`, empty when it is: it belongs to an
// account other than the system, Administrators (root) or the one this process runs as, or other
// accounts may write to it (for kAdministratorsOnly, read it).
Result<std::string> CheckProtectedDirectory(const std::string& path, DirectoryAccess access);

}  // namespace kelvarin::platform

// A folder open to every account, as another user could have made it before the agent: for
// tests of what the agent does with folders it finds in its way.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvarin::testing {

// POSIX: mode 0777, owned by an ordinary uid when running as root. Windows: a DACL giving
// Everyone full control (under Wine, mode 0777).
Status MakeOpenFolder(const std::string& path);

// A file with `content` that every account may change, made the same way (mode 0666).
Status PlantOpenFile(const std::string& path, std::string_view content);

// A symbolic link at `link` to the folder `target`: symlink() on POSIX; under Wine, whose
// CreateSymbolicLink makes nothing, a Unix link made by the host's ln (Wine shows it as a
// reparse point).
Status PlantFolderLink(const std::string& link, const std::string& target);
// Takes such a link away again (a scratch folder holding one cannot be cleaned up under Wine).
Status RemoveFolderLink(const std::string& link);

}  // namespace kelvarin::testing

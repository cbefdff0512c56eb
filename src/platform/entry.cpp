/*
 * Lists the names in one folder, without descending into subfolders, and reports file system
 * failures as errors.
 */
#include "platform/entry.hpp"

#include <filesystem>
#include <system_error>

#include "base/path.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::platform {

Result<std::vector<std::string>> ListFolder(const std::string& path) {
  std::error_code error;
  std::vector<std::string> names;
  // A failed open or increment also leaves `it` at `end`, so `error` is what tells a failure from
  // a finished listing; names gathered before a failure are dropped.
  for (std::filesystem::directory_iterator it(PathFromUtf8(path), error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(PathToUtf8(it->path().filename()));
  }
  if (error == std::errc::no_such_file_or_directory)
    return Error("list " + path + ": " + error.message(), kErrNotFound);
  if (error) return Error("list " + path + ": " + error.message());
  return names;
}

}  // namespace kelvarin::platform

/*
 * Makes folders, files and links that look as if another user had left them. Ownership is changed
 * only when running as root, since an ordinary user may not give files away.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "support/open_folder.hpp"

namespace kelvarin::testing {

namespace {

constexpr uid_t kOrdinaryUser = 4321;

// Reads errno, so call it directly after the failing call.
Error Failed(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

Status MakeOpenFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return Failed("mkdir", path);
  if (::geteuid() == 0 && ::chown(path.c_str(), kOrdinaryUser, kOrdinaryUser) != 0)
    return Failed("chown", path);
  // mkdir's mode is cut by the umask, chmod's is not: with umask 022, asking mkdir for 0777 would
  // give 0755.
  if (::chmod(path.c_str(), 0777) != 0) return Failed("chmod", path);
  return {};
}

Status PlantOpenFile(const std::string& path, std::string_view content) {
  // The temporary stream is closed at the end of this statement, so the content is written before
  // owner and mode change.
  std::ofstream(path, std::ios::binary) << content;
  if (::geteuid() == 0 && ::chown(path.c_str(), kOrdinaryUser, kOrdinaryUser) != 0)
    return Failed("chown", path);
  if (::chmod(path.c_str(), 0666) != 0) return Failed("chmod", path);
  return {};
}

Status PlantFolderLink(const std::string& link, const std::string& target) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return Failed("symlink", link);
  return {};
}

Status RemoveFolderLink(const std::string& link) {
  // Removes the link itself; the target folder stays.
  if (::unlink(link.c_str()) != 0) return Failed("unlink", link);
  return {};
}

}  // namespace kelvarin::testing

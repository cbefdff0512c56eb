/*
 * Creates a folder with a protected security descriptor, or brings an existing one to that state,
 * and reports which of the two happened. Every check works on an open handle: OpenFolder refuses
 * links and plain files, WhyNotProtectedNow reads owner and DACL through the handle, and an empty
 * text from it means protected. Only when a reason comes back does Reset write the wanted owner
 * and DACL, after which the folder is read again.
 */
#include <windows.h>

#include <aclapi.h>

#include "base/utf.hpp"
#include "platform/file.hpp"
#include "platform/protected_directory.hpp"
#include "platform/security_descriptor_win.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

namespace {

// The folder itself, never what a link or junction in its place points to. Others may not delete
// or rename it while the handle is open, so the folder checked is the folder changed.
Result<UniqueWinHandle> OpenFolder(const std::string& path, DWORD access) {
  // The name is asked too: Wine shows a link to a folder as a reparse point only there.
  const DWORD named = ::GetFileAttributesW(utf::Widen(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would be
  // taken for a reparse point. It goes on to CreateFileW instead, which supplies the real error.
  if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return Error("open folder " + path + ": a file, link or junction is in its place");
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which lets the attribute check below see it.
  UniqueWinHandle folder(::CreateFileW(
      utf::Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) return WinError("open folder " + path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info))
    return WinError("open folder " + path, ::GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Error("open folder " + path + ": a file, link or junction is in its place");
  }
  return folder;
}

Result<std::string> WhyNotProtectedNow(HANDLE folder, const std::string& path,
                                       DirectoryAccess access) {
  Result<UniqueLocalMemory> descriptor = ReadOwnerAndDacl(folder, path);
  if (!descriptor.ok()) return descriptor.error();
  return WhyNotProtected(descriptor->get(), access);
}

Status Reset(HANDLE held, const std::string& path, DirectoryDescriptor& wanted,
             DirectoryAccess access) {
  // The handle in `held` has READ_CONTROL only; changing the DACL and the owner takes WRITE_DAC
  // and WRITE_OWNER, hence a second handle that passes the same link checks.
  Result<UniqueWinHandle> folder = OpenFolder(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
  if (!folder.ok()) return folder.error();
  const DWORD rc = ::SetSecurityInfo(
      folder->get(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      wanted.owner(), nullptr, wanted.dacl(), nullptr);
  if (rc != ERROR_SUCCESS) return WinError("resetting the security of " + path, rc);
  // A successful return code is not enough, as a file system may accept the call without keeping
  // the entries. The state is read back, and any remaining reason becomes an error.
  Result<std::string> gap = WhyNotProtectedNow(held, path, access);
  if (!gap.ok()) return gap.error();
  if (!gap->empty())
    return Error("resetting the security of " + path + ": it did not hold: " + *gap);
  return {};
}

}  // namespace

Result<DirectoryOutcome> EnsureProtectedDirectory(const std::string& path, DirectoryAccess access) {
  // Built before anything touches the disk, so a failure here leaves no folder behind.
  Result<std::unique_ptr<DirectoryDescriptor>> wanted = DirectoryDescriptor::Build(access);
  if (!wanted.ok()) return wanted.error();
  if (Status parents = MakeParentDirectories(path); !parents.ok()) return parents.error();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, (*wanted)->get(), FALSE};
  // The descriptor is passed at creation, so a new folder has its DACL from the start. For an
  // existing folder the call fails with ERROR_ALREADY_EXISTS and changes nothing; a file of that
  // name gives the same code and is refused by OpenFolder.
  const bool created = ::CreateDirectoryW(utf::Widen(path).c_str(), &attributes);
  if (const DWORD error = ::GetLastError(); !created && error != ERROR_ALREADY_EXISTS)
    return WinError("create folder " + path, error);

  // Held until the end: the folder cannot be renamed away between check and reset.
  Result<UniqueWinHandle> folder = OpenFolder(path, READ_CONTROL);
  if (!folder.ok()) return folder.error();
  Result<std::string> gap = WhyNotProtectedNow(folder->get(), path, access);
  if (!gap.ok()) return gap.error();
  DirectoryOutcome outcome{.created = created, .reset_reason = {}};
  if (gap->empty()) return outcome;
  // A folder created just now can still need a reset, but the reason is reported only for one that
  // was there before.
  if (!created) outcome.reset_reason = *gap;
  if (Status reset = Reset(folder->get(), path, **wanted, access); !reset.ok())
    return reset.error();
  return outcome;
}

Result<std::string> CheckProtectedDirectory(const std::string& path, DirectoryAccess access) {
  Result<UniqueWinHandle> folder = OpenFolder(path, READ_CONTROL);
  if (!folder.ok()) return folder.error();
  return WhyNotProtectedNow(folder->get(), path, access);
}

}  // namespace kelvarin::platform

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "base/utf.hpp"
#include "platform/win_util.hpp"
#include "support/open_folder.hpp"

namespace kelvarin::testing {

// Set after creation: Wine maps a DACL set on an existing folder to the Unix mode, but not one
// given to CreateDirectory.
Status MakeOpenFolder(const std::string& path) {
  std::wstring wide = utf::Widen(path);
  if (!::CreateDirectoryW(wide.c_str(), nullptr))
    return platform::WinError("mkdir " + path, ::GetLastError());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
    return platform::WinError("building an open descriptor", ::GetLastError());
  }
  const platform::UniqueLocalMemory owned(descriptor);
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD rc = ::SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return platform::WinError("opening " + path + " to everyone", rc);
  return {};
}

}  // namespace kelvarin::testing

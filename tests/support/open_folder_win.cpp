#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <fstream>
#include <functional>
#include <vector>

#include "base/path.hpp"
#include "base/utf.hpp"
#include "platform/win_util.hpp"
#include "support/host_process.hpp"
#include "support/open_folder.hpp"

namespace kelvarin::testing {

namespace {

// Set after creation: Wine maps a DACL set on an existing file or folder to the Unix mode, but
// not one given to CreateDirectory or CreateFile.
Status OpenToEveryone(const std::string& path) {
  std::wstring wide = utf::Widen(path);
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

// The Unix path Wine keeps `path` at, for the host's programs.
Result<std::string> UnixPathOf(const std::string& path) {
  using ToUnix = char*(__cdecl*)(LPCWSTR);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return Error("not running under Wine");
  char* unix_path = to_unix(utf::Widen(path).c_str());
  if (unix_path == nullptr) return Error("no Unix path for " + path);
  std::string result(unix_path);
  ::HeapFree(::GetProcessHeap(), 0, unix_path);
  return result;
}

// Runs a program of the host on `link`'s Unix path and waits until `done` says it had its effect
// (Wine gives no handle to wait on for a host program).
Status RunOnHost(const std::string& program, std::vector<std::string> args, const std::string& link,
                 const std::function<bool()>& done) {
  Result<std::string> unix_folder = UnixPathOf(PathToUtf8(PathFromUtf8(link).parent_path()));
  if (!unix_folder.ok()) return unix_folder.error();
  args.push_back(*unix_folder + "/" + PathToUtf8(PathFromUtf8(link).filename()));
  const std::string log = link + ".host-output";
  Result<HostProcess> started = HostProcess::Start(program, args, log);
  if (!started.ok()) return started.error();
  for (int waited = 0; waited < 3000; ++waited) {
    if (done()) {
      ::DeleteFileW(utf::Widen(log).c_str());
      return {};
    }
    ::Sleep(10);
  }
  return Error("the host's " + program + " had no effect on " + link);
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesW(utf::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

Status MakeOpenFolder(const std::string& path) {
  if (!::CreateDirectoryW(utf::Widen(path).c_str(), nullptr))
    return platform::WinError("mkdir " + path, ::GetLastError());
  return OpenToEveryone(path);
}

Status PlantOpenFile(const std::string& path, std::string_view content) {
  std::ofstream(PathFromUtf8(path), std::ios::binary) << content;
  return OpenToEveryone(path);
}

Status PlantFolderLink(const std::string& link, const std::string& target) {
  Result<std::string> unix_target = UnixPathOf(target);
  if (!unix_target.ok()) return unix_target.error();
  return RunOnHost("/bin/ln", {"-s", *unix_target}, link, [&] { return Exists(link); });
}

Status RemoveFolderLink(const std::string& link) {
  return RunOnHost("/bin/rm", {"-f"}, link, [&] { return !Exists(link); });
}

}  // namespace kelvarin::testing

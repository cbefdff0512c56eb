// Security descriptors of what the agent protects: well-known accounts, the descriptor given to
// its folders and the check of a folder's existing one. Shared by the Windows platform files only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/protected_directory.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

struct Sid {
  BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
  PSID get() { return bytes; }
};

Result<Sid> WellKnownSid(WELL_KNOWN_SID_TYPE type, const char* what);

// "S-1-5-32-545" style text, for messages.
std::string SidText(PSID sid);

// Owner Administrators and a protected DACL: LocalSystem and Administrators full control and,
// for kUsersReadExecute, Users read and execute, every entry inherited by files and subfolders.
// Neither copied nor moved: the descriptor points into the object's own members.
class DirectoryDescriptor {
  struct PassKey {
    explicit PassKey() = default;
  };

 public:
  static Result<std::unique_ptr<DirectoryDescriptor>> Build(DirectoryAccess access);

  explicit DirectoryDescriptor(PassKey /*only Build makes one*/) {}
  DirectoryDescriptor(const DirectoryDescriptor&) = delete;
  DirectoryDescriptor& operator=(const DirectoryDescriptor&) = delete;

  SECURITY_DESCRIPTOR* get() { return &descriptor_; }
  PSID owner() { return admins_.get(); }
  PACL dacl() { return reinterpret_cast<PACL>(acl_.data()); }

 private:
  Status Fill(DirectoryAccess access);

  Sid system_;
  Sid admins_;
  Sid users_;
  std::vector<DWORD> acl_;  // DWORD elements keep the ACL aligned
  SECURITY_DESCRIPTOR descriptor_{};
};

// Why a folder with `descriptor` (owner and DACL) is not protected for `access`: an owner other
// than LocalSystem, Administrators or this process's own account, no DACL, or an entry that lets
// any other account write (or, for kAdministratorsOnly, read). Empty when it is protected.
std::string WhyNotProtected(PSECURITY_DESCRIPTOR descriptor, DirectoryAccess access);
// The owner and DACL of an open file or folder (opened with READ_CONTROL); `path` names it in
// errors. The memory holds the descriptor.
Result<UniqueLocalMemory> ReadOwnerAndDacl(HANDLE handle, const std::string& path);
// The two halves of WhyNotProtected: the owner alone, and the DACL alone.
std::string WhyOwnerForeign(PSECURITY_DESCRIPTOR descriptor);
std::string WhyOpenToOthers(PSECURITY_DESCRIPTOR descriptor, DirectoryAccess access);

}  // namespace kelvarin::platform

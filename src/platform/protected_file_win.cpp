/*
 * Writes a secret to a file whose DACL admits only LocalSystem and Administrators, and reads such
 * protection back. BuildProtectedDescriptor makes the SIDs, the DACL and the descriptor;
 * CreateProtected hands that descriptor to the creation of a temporary file, which is then renamed
 * over the target. Inspect turns a descriptor into a FileProtection, whether it was read from a
 * file or just built in memory.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "base/utf.hpp"
#include "platform/file.hpp"
#include "platform/protected_file.hpp"
#include "platform/security_descriptor_win.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

namespace {

EXPLICIT_ACCESSW FullControlFor(PSID sid, TRUSTEE_TYPE type) {
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = type;
  // With TRUSTEE_IS_SID this field carries the SID pointer and not a name. The SID is not copied,
  // so it must live until the ACL has been built.
  access.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  return access;
}

// The DACL of LocalSystem and Administrators with full control, in that order.
Result<UniqueLocalMemory> SystemAndAdminsDacl(Sid& system, Sid& admins) {
  EXPLICIT_ACCESSW entries[2] = {FullControlFor(system.get(), TRUSTEE_IS_USER),
                                 FullControlFor(admins.get(), TRUSTEE_IS_GROUP)};
  PACL acl = nullptr;
  // No old ACL is passed in, so the new one has exactly these two entries. Windows allocates it
  // with LocalAlloc, which is why UniqueLocalMemory takes it over.
  const DWORD rc = ::SetEntriesInAclW(2, entries, nullptr, &acl);
  if (rc != ERROR_SUCCESS) return Wrap("building DACL", WinError("SetEntriesInAcl", rc));
  return UniqueLocalMemory(acl);
}

Status ApplyProtectedDacl(const std::string& path, PACL acl) {
  // The call takes a non-const name, so the text needs a writable buffer of its own.
  std::wstring wide = utf::Widen(path);
  // PROTECTED_DACL_SECURITY_INFORMATION keeps entries of the parent folder from being inherited
  // into the file. Owner and group are not named in the flags and stay as they are.
  const DWORD rc = ::SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  if (rc != ERROR_SUCCESS)
    return Wrap("setting DACL on " + path, WinError("SetNamedSecurityInfo", rc));
  return {};
}

// The SIDs, the DACL and the protected descriptor that holds them, kept together because the
// descriptor points into the DACL.
struct ProtectedDescriptor {
  Sid system;
  Sid admins;
  UniqueLocalMemory dacl;
  SECURITY_DESCRIPTOR descriptor{};

  PACL acl() const { return static_cast<PACL>(dacl.get()); }
};

// The result lives on the heap, so the descriptor's address stays the same when the pointer is
// handed on. The DACL is stored in the result before the descriptor refers to it, and it must not
// be replaced afterwards.
Result<std::unique_ptr<ProtectedDescriptor>> BuildProtectedDescriptor() {
  auto result = std::make_unique<ProtectedDescriptor>();
  Result<Sid> system = WellKnownSid(WinLocalSystemSid, "SYSTEM");
  if (!system.ok()) return system.error();
  Result<Sid> admins = WellKnownSid(WinBuiltinAdministratorsSid, "Administrators");
  if (!admins.ok()) return admins.error();
  result->system = *system;
  result->admins = *admins;
  Result<UniqueLocalMemory> dacl = SystemAndAdminsDacl(result->system, result->admins);
  if (!dacl.ok()) return dacl.error();
  result->dacl = std::move(*dacl);
  SECURITY_DESCRIPTOR& descriptor = result->descriptor;
  // TRUE says that a DACL is present and the final FALSE that it was chosen explicitly.
  // SE_DACL_PROTECTED then shuts out inherited entries at creation.
  if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE, result->acl(), FALSE) ||
      !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return Wrap("building DACL", WinError("security descriptor", ::GetLastError()));
  }
  return result;
}

// Creates `path` (which must not exist) with the protected DACL already in place.
Status CreateProtected(const std::string& path, ProtectedDescriptor& protection,
                       std::string_view text) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &protection.descriptor, FALSE};
  // CREATE_NEW matters because Windows ignores the given descriptor when it opens an existing
  // file, which would keep its old DACL. Share mode 0 lets nobody else open the file while it is
  // written; the handle closes on return, before the caller's rename, which would otherwise be
  // blocked.
  const UniqueWinHandle handle(::CreateFileW(utf::Widen(path).c_str(), GENERIC_WRITE, 0,
                                             &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
  if (!handle) return WinError("open " + path, ::GetLastError());
  std::string_view rest = text;
  // WriteFile may write less than asked, so the loop goes on with what remains. An empty text
  // skips it and leaves an empty file.
  while (!rest.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle.get(), rest.data(), static_cast<DWORD>(rest.size()), &written,
                     nullptr)) {
      return WinError("write " + path, ::GetLastError());
    }
    rest.remove_prefix(written);
  }
  if (!::FlushFileBuffers(handle.get())) return WinError("sync " + path, ::GetLastError());
  return {};
}

// Both forms occur: the DACL built here carries the generic bit, while a file's stored entry
// normally has it mapped to FILE_ALL_ACCESS. The second test needs all those bits, so a mask with
// read rights only does not pass.
bool IsFullControl(ACCESS_MASK mask) {
  return (mask & GENERIC_ALL) || (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
}

FileProtection Inspect(PSECURITY_DESCRIPTOR descriptor, PACL dacl) {
  FileProtection protection;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    protection.protected_from_inheritance = (control & SE_DACL_PROTECTED) != 0;
  }
  Result<Sid> system = WellKnownSid(WinLocalSystemSid, "SYSTEM");
  Result<Sid> admins = WellKnownSid(WinBuiltinAdministratorsSid, "Administrators");
  // Without a DACL or the SIDs to compare with, only the inheritance flag is reported; the entry
  // count stays 0 and both full control flags stay false.
  if (!system.ok() || !admins.ok() || dacl == nullptr) return protection;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Counts allow entries for any account. The DACL built above gives 2, so a 3 reveals an
    // additional account even when both flags are true.
    ++protection.allow_entries;
    // SidStart is the first DWORD of a SID stored inside the entry, so its address serves as the
    // SID pointer.
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (::EqualSid(sid, system->get()))
      protection.system_full_control = IsFullControl(allowed->Mask);
    if (::EqualSid(sid, admins->get()))
      protection.administrators_full_control = IsFullControl(allowed->Mask);
  }
  return protection;
}

}  // namespace

Status WriteProtectedFile(const std::string& path, std::string_view text) {
  Result<std::unique_ptr<ProtectedDescriptor>> protection = BuildProtectedDescriptor();
  if (!protection.ok()) return protection.error();

  const std::string temporary = path + ".tmp";
  (void)RemoveFile(temporary);  // a leftover of an interrupted write
  // The target is not touched until the temporary file is complete and flushed; a failure up to
  // the rename removes the temporary and returns that first error.
  Status status = CreateProtected(temporary, **protection, text);
  if (status.ok()) status = RenameReplacing(temporary, path);
  if (!status.ok()) {
    (void)RemoveFile(temporary);
    return status;
  }
  // A rename keeps the file's own DACL; setting it again makes the result independent of how
  // the file system treats renames.
  return ApplyProtectedDacl(path, (*protection)->acl());
}

Result<FileProtection> ReadFileProtection(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc =
      ::GetNamedSecurityInfoW(utf::Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return WinError("GetNamedSecurityInfo " + path, rc);
  // `dacl` points into this descriptor, so the memory must stay owned until Inspect has returned.
  const UniqueLocalMemory owned(descriptor);
  return Inspect(descriptor, dacl);
}

Result<FileProtection> ProtectionToApply() {
  Result<std::unique_ptr<ProtectedDescriptor>> protection = BuildProtectedDescriptor();
  if (!protection.ok()) return protection.error();
  return Inspect(&(*protection)->descriptor, (*protection)->acl());
}

}  // namespace kelvarin::platform

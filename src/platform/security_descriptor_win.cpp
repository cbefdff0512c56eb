/*
 * Builds the security descriptor for a protected folder and judges whether an existing descriptor
 * is as strict. DirectoryDescriptor::Fill puts SIDs, DACL and owner together for one access level.
 * WhyNotProtected looks at the owner first and then at each DACL entry, comparing accounts with
 * TrustedAccounts; its answer is a readable reason, or an empty text when nothing is wrong.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <tuple>

#include "base/utf.hpp"
#include "platform/security_descriptor_win.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

namespace {

// Files and subfolders both take over the entries, so what is created later in the folder gets the
// same access.
constexpr DWORD kInheritedByAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// Rights that change a folder or, through inherited entries, the files in it.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                     WRITE_DAC | WRITE_OWNER;
// FILE_GENERIC_EXECUTE contains FILE_READ_ATTRIBUTES, so even an entry with execute rights alone
// counts as reading.
constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | FILE_READ_EA | FILE_READ_ATTRIBUTES;

// SidStart, one DWORD, is part of the structure and also the beginning of the SID, so it is
// subtracted once. A SID of 12 bytes gives 12 - 4 + 12 = 20.
DWORD AllowedAceSize(PSID sid) {
  return static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + ::GetLengthSid(sid);
}

// Replaces generic bits by the file rights they stand for. GENERIC_WRITE shares no bit with
// kWriteRights, so an entry using it would otherwise pass as harmless.
ACCESS_MASK SpecificRights(ACCESS_MASK mask) {
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  ::MapGenericMask(&mask, &mapping);
  return mask;
}

Result<Sid> ProcessUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
    return WinError("OpenProcessToken", ::GetLastError());
  const UniqueWinHandle token(raw);
  // TokenUser returns a TOKEN_USER followed by the SID it points to. The byte array makes room for
  // the longest SID, and the union keeps the buffer aligned for the structure.
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, &info, sizeof info, &size))
    return WinError("GetTokenInformation", ::GetLastError());
  Sid sid;
  // The SID lies in the local buffer, so it is copied out before returning.
  if (!::CopySid(sizeof sid.bytes, sid.get(), info.user.User.Sid))
    return WinError("CopySid", ::GetLastError());
  return sid;
}

// The accounts a protected folder may belong to and be changed by: LocalSystem, Administrators
// and the account this process runs as (LocalSystem for the service; an administrator running
// the command line trusts itself).
class TrustedAccounts {
 public:
  // One missing SID fails the whole list, since a shorter one would make a trusted account look
  // foreign.
  static Result<TrustedAccounts> Make() {
    TrustedAccounts accounts;
    Result<Sid> system = WellKnownSid(WinLocalSystemSid, "SYSTEM");
    if (!system.ok()) return system.error();
    Result<Sid> admins = WellKnownSid(WinBuiltinAdministratorsSid, "Administrators");
    if (!admins.ok()) return admins.error();
    Result<Sid> self = ProcessUserSid();
    if (!self.ok()) return Wrap("reading this process's account", self.error());
    accounts.sids_ = {*system, *admins, *self};
    return accounts;
  }

  // Compares SIDs only and does not resolve group membership: another user who belongs to
  // Administrators is not contained.
  bool Contains(PSID sid) {
    for (Sid& trusted : sids_) {
      if (::EqualSid(sid, trusted.get())) return true;
    }
    return false;
  }

 private:
  std::vector<Sid> sids_;
};

// Why one DACL entry opens the folder to an untrusted account; empty if it does not.
std::string WhyEntryOpens(const ACE_HEADER* header, TrustedAccounts& accounts,
                          DirectoryAccess access) {
  // Deny entries grant nothing and are passed over. They are not set off against allow entries
  // either, so an account that is both denied and allowed is still reported.
  if (header->AceType == ACCESS_DENIED_ACE_TYPE) return {};
  // Other entry types are not interpreted; their presence alone is a reason, which errs on the
  // strict side.
  if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
    return "it has an access entry of type " + std::to_string(header->AceType);
  const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
  const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
  if (accounts.Contains(sid)) return {};
  // The entry's inheritance flags play no part, so an entry that applies only to the folder's
  // children is judged like one for the folder itself.
  const ACCESS_MASK rights = SpecificRights(allowed->Mask);
  // Writing is tested first and counts at both access levels, so an entry with read and write
  // rights is reported as "may write to it". Reading matters only for kAdministratorsOnly.
  if ((rights & kWriteRights) != 0) return SidText(sid) + " may write to it";
  if (access == DirectoryAccess::kAdministratorsOnly && (rights & kReadRights) != 0)
    return SidText(sid) + " may read it";
  return {};
}

}  // namespace

Result<Sid> WellKnownSid(WELL_KNOWN_SID_TYPE type, const char* what) {
  Sid sid;
  // Goes in as the capacity of the buffer and comes back as the length used.
  DWORD size = sizeof sid.bytes;
  if (!::CreateWellKnownSid(type, nullptr, sid.get(), &size)) {
    return Wrap(std::string("creating ") + what + " sid",
                WinError("CreateWellKnownSid", ::GetLastError()));
  }
  return sid;
}

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unreadable account";
  // Frees the text that Windows allocated, once Narrow has made the returned string from it.
  const UniqueLocalMemory owned(text);
  return utf::Narrow(text);
}

Result<std::unique_ptr<DirectoryDescriptor>> DirectoryDescriptor::Build(DirectoryAccess access) {
  auto descriptor = std::make_unique<DirectoryDescriptor>(PassKey{});
  if (Status filled = descriptor->Fill(access); !filled.ok())
    return Wrap("building folder security descriptor", filled.error());
  return descriptor;
}

Status DirectoryDescriptor::Fill(DirectoryAccess access) {
  for (auto [sid, type, what] :
       {std::tuple{&system_, WinLocalSystemSid, "SYSTEM"},
        std::tuple{&admins_, WinBuiltinAdministratorsSid, "Administrators"},
        std::tuple{&users_, WinBuiltinUsersSid, "Users"}}) {
    Result<Sid> made = WellKnownSid(type, what);
    if (!made.ok()) return made.error();
    *sid = *made;
  }
  const bool users_read = access == DirectoryAccess::kUsersReadExecute;
  // An ACL has one fixed size for its header and all entries. With SIDs of 12 bytes for SYSTEM and
  // 16 for Administrators this is 8 + 20 + 24 = 52; Users adds 24 and makes it 76.
  DWORD size = sizeof(ACL) + AllowedAceSize(system_.get()) + AllowedAceSize(admins_.get());
  if (users_read) size += AllowedAceSize(users_.get());
  // Rounds up to whole DWORDs, which also gives the ACL the alignment it needs: 76 bytes become 19
  // elements.
  acl_.assign((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
  // The chain stops at the first call that fails, so the GetLastError below belongs to that call.
  // InitializeAcl must come before the entries, and InitializeSecurityDescriptor before the owner,
  // DACL and control flag are set.
  const bool built =
      ::InitializeAcl(dacl(), size, ACL_REVISION) &&
      ::AddAccessAllowedAceEx(dacl(), ACL_REVISION, kInheritedByAll, FILE_ALL_ACCESS,
                              system_.get()) &&
      ::AddAccessAllowedAceEx(dacl(), ACL_REVISION, kInheritedByAll, FILE_ALL_ACCESS,
                              admins_.get()) &&
      (!users_read ||
       ::AddAccessAllowedAceEx(dacl(), ACL_REVISION, kInheritedByAll,
                               FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, users_.get())) &&
      ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
      ::SetSecurityDescriptorOwner(&descriptor_, owner(), FALSE) &&
      ::SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl(), FALSE) &&
      ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  if (!built) return WinError("security descriptor", ::GetLastError());
  return {};
}

// The handle needs READ_CONTROL. Owner and DACL are not asked for separately, because pointers to
// them would lead into the descriptor; callers take them from the returned memory while they hold
// it.
Result<UniqueLocalMemory> ReadOwnerAndDacl(HANDLE handle, const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc = ::GetSecurityInfo(handle, SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return WinError("reading the security of " + path, rc);
  return UniqueLocalMemory(descriptor);
}

std::string WhyOwnerForeign(PSECURITY_DESCRIPTOR descriptor) {
  Result<TrustedAccounts> accounts = TrustedAccounts::Make();
  // If the trusted accounts cannot be determined, the error text becomes the reason, so the folder
  // counts as unprotected.
  if (!accounts.ok()) return accounts.error().Message();
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr)
    return "it has no owner";
  if (!accounts->Contains(owner)) return "it is owned by " + SidText(owner);
  return {};
}

std::string WhyOpenToOthers(PSECURITY_DESCRIPTOR descriptor, DirectoryAccess access) {
  Result<TrustedAccounts> accounts = TrustedAccounts::Make();
  if (!accounts.ok()) return accounts.error().Message();
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // A missing or null DACL grants everyone full access. An empty one grants nobody anything: its
  // AceCount is 0, the loop below does not run and no reason is given.
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
      dacl == nullptr) {
    return "it has no DACL, which lets everyone in";
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    // An unreadable entry might grant anything, so it counts as a reason and is not skipped.
    if (!::GetAce(dacl, i, &ace)) return "its DACL cannot be read";
    std::string why = WhyEntryOpens(static_cast<ACE_HEADER*>(ace), *accounts, access);
    if (!why.empty()) return why;
  }
  return {};
}

// The owner comes first because Windows normally lets an owner rewrite the DACL, so strict entries
// mean little under a foreign owner. Only one reason is returned even if several apply.
std::string WhyNotProtected(PSECURITY_DESCRIPTOR descriptor, DirectoryAccess access) {
  std::string why = WhyOwnerForeign(descriptor);
  return why.empty() ? WhyOpenToOthers(descriptor, access) : why;
}

}  // namespace kelvarin::platform

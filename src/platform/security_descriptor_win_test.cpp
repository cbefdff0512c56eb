/*
 * Checks the folder protection from both sides. Descriptors made by DirectoryDescriptor::Build are
 * turned into SDDL text and compared with the expected text, then passed to WhyNotProtected, which
 * must accept them. Descriptors parsed from SDDL text go to WhyNotProtected as well, and its
 * reason is compared word for word. The descriptors exist in memory only; no folder is created.
 */
#include <windows.h>

#include <sddl.h>

#include "platform/security_descriptor_win.hpp"

#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {
namespace {

// The group is left out, so the text goes straight from the owner to the DACL, as the expected
// strings do.
constexpr SECURITY_INFORMATION kOwnerAndDacl =
    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

std::string Sddl(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                              kOwnerAndDacl, &text, nullptr)) {
    return "unconvertible";
  }
  const UniqueLocalMemory owned(text);
  return utf::Narrow(text);
}

// Returns the SID text of the account in the process token, not a whole descriptor, so it can be
// pasted after "O:" or into an entry.
std::string ProcessUserSddl() {
  HANDLE raw = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
  const UniqueWinHandle token(raw);
  // TokenUser data is a TOKEN_USER followed by the SID it points to, hence the room for the
  // largest SID. The pointer leads into this buffer, so the text is made before returning.
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info{};
  DWORD size = 0;
  EXPECT_TRUE(::GetTokenInformation(token.get(), TokenUser, &info, sizeof info, &size));
  return SidText(info.user.User.Sid);
}

// The result owns the descriptor that the API allocates. Bad SDDL leaves it null and records only
// a non-fatal failure, so the caller has to test it.
UniqueLocalMemory FromSddl(const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      utf::Widen(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      << sddl;
  return UniqueLocalMemory(descriptor);
}

// The descriptor is checked as built, since Wine's file systems keep none.
TEST(SecurityDescriptorWinTest, FoldersGetAdministratorsAsOwnerAndOnlyTheirOwnInheritedEntries) {
  const std::pair<DirectoryAccess, std::string> cases[] = {
      {DirectoryAccess::kUsersReadExecute,
       "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"},
      {DirectoryAccess::kAdministratorsOnly, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
  };
  for (const auto& [access, expected] : cases) {
    Result<std::unique_ptr<DirectoryDescriptor>> built = DirectoryDescriptor::Build(access);
    ASSERT_TRUE(built.ok()) << built.error().Message();
    EXPECT_EQ(Sddl((*built)->get()), expected);
    EXPECT_EQ(WhyNotProtected((*built)->get(), access), "") << expected;
  }
}

struct ExistingCase {
  const char* name;
  std::string sddl;
  DirectoryAccess access;
  std::string reason;  // empty: protected
};

TEST(SecurityDescriptorWinTest, ExistingFoldersThatLetOthersInAreNotProtected) {
  const std::string ours = "(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  const std::string self = ProcessUserSddl();
  // The first row breaks two rules, a foreign owner and write access for Users, and expects the
  // owner as the reason, so the owner is judged before the DACL. In DCLCRPCR, DC and LC are the
  // bits 0x2 and 0x4, which on a folder allow adding files and subfolders. Entries marked IO do
  // not apply to the folder itself but still count, since what is created inside inherits them.
  const ExistingCase cases[] = {
      {"made by a user in ProgramData",
       "O:S-1-5-21-1-2-3-1001D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)"
       "(A;OICIID;0x1200a9;;;BU)(A;CIID;DCLCRPCR;;;BU)",
       DirectoryAccess::kUsersReadExecute, "it is owned by S-1-5-21-1-2-3-1001"},
      {"inherited from ProgramData",
       "O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)"
       "(A;CIID;DCLCRPCR;;;BU)",
       DirectoryAccess::kUsersReadExecute, "S-1-5-32-545 may write to it"},
      {"creator owner entry", "O:BAD:P" + ours + "(A;OICIIO;GA;;;CO)",
       DirectoryAccess::kUsersReadExecute, "S-1-3-0 may write to it"},
      {"users may write files inside", "O:BAD:P" + ours + "(A;OIIO;GW;;;BU)",
       DirectoryAccess::kUsersReadExecute, "S-1-5-32-545 may write to it"},
      {"everyone may delete", "O:SYD:P" + ours + "(A;;SD;;;WD)", DirectoryAccess::kUsersReadExecute,
       "S-1-1-0 may write to it"},
      {"users may read the output", "O:BAD:P" + ours + "(A;OICI;0x1200a9;;;BU)",
       DirectoryAccess::kAdministratorsOnly, "S-1-5-32-545 may read it"},
      {"everyone may read files of the output", "O:BAD:P" + ours + "(A;OIIO;GR;;;WD)",
       DirectoryAccess::kAdministratorsOnly, "S-1-1-0 may read it"},
      {"no DACL", "O:BA", DirectoryAccess::kAdministratorsOnly,
       "it has no DACL, which lets everyone in"},
      {"no owner", "D:P" + ours, DirectoryAccess::kAdministratorsOnly, "it has no owner"},
      {"ours, read and execute", "O:BAD:P" + ours + "(A;OICI;0x1200a9;;;BU)",
       DirectoryAccess::kUsersReadExecute, ""},
      {"owned by SYSTEM", "O:SYD:P" + ours, DirectoryAccess::kAdministratorsOnly, ""},
      {"owned by and open to this process's account",
       "O:" + self + "D:P" + ours + "(A;OICI;FA;;;" + self + ")",
       DirectoryAccess::kAdministratorsOnly, ""},
      {"denied entries take nothing", "O:BAD:P(D;OICI;FA;;;BU)" + ours,
       DirectoryAccess::kAdministratorsOnly, ""},
      {"traverse only", "O:BAD:P" + ours + "(A;;0x100020;;;BU)",
       DirectoryAccess::kAdministratorsOnly, ""},
  };
  for (const ExistingCase& c : cases) {
    const UniqueLocalMemory descriptor = FromSddl(c.sddl);
    ASSERT_TRUE(descriptor) << c.name;
    EXPECT_EQ(WhyNotProtected(descriptor.get(), c.access), c.reason) << c.name;
  }
}

// Wine reads the SDDL "D:NO_ACCESS_CONTROL" as an empty DACL, so the null DACL is built here.
TEST(SecurityDescriptorWinTest, ANullDaclLetsEveryoneIn) {
  Result<Sid> admins = WellKnownSid(WinBuiltinAdministratorsSid, "Administrators");
  ASSERT_TRUE(admins.ok());
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  // The descriptor stores only the pointer to the SID, so admins has to outlive it.
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&descriptor, admins->get(), FALSE));
  // TRUE with a null pointer makes the DACL present but null, unlike the "no DACL" row above,
  // where none is present; both must give the same reason.
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  EXPECT_EQ(WhyNotProtected(&descriptor, DirectoryAccess::kUsersReadExecute),
            "it has no DACL, which lets everyone in");
}

}  // namespace
}  // namespace kelvarin::platform

/*
 * Inspects, removes and hides file system entries on Windows by the entry itself rather than a
 * link's target. Inspection and removal read the attributes of the name first; handles are then
 * opened with a flag that stops at a reparse point. The verdict on an open handle joins owner and
 * DACL with the kind and the number of names. Removal splits three ways: links are checked again
 * through their handle, folders go through RemoveDirectoryW, and files are moved aside before they
 * are marked for deletion.
 */
#include <windows.h>

#include <cstring>
#include <vector>

#include "base/utf.hpp"
#include "platform/entry.hpp"
#include "platform/entry_win.hpp"
#include "platform/random.hpp"
#include "platform/security_descriptor_win.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

namespace {

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// The order decides: a junction carries both the reparse point and the directory attribute and
// must come out as a link, not a folder.
EntryKind KindOf(DWORD attributes) {
  if (IsLink(attributes)) return EntryKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return EntryKind::kFile;
}

// What the name itself says, before anything is opened: a junction or symbolic link shows here
// even where opening it would reach its target.
Result<DWORD> NameAttributes(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(utf::Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return WinError("inspect " + path, ::GetLastError());
  return attributes;
}

// The owner and the DACL of an entry, judged as a folder's that other users may only read.
Status JudgeDescriptor(HANDLE handle, const std::string& path, EntryInfo& entry) {
  Result<UniqueLocalMemory> descriptor = ReadOwnerAndDacl(handle, path);
  // A descriptor that cannot be read is an error; empty reasons would make the entry look like the
  // agent's own.
  if (!descriptor.ok()) return descriptor.error();
  entry.foreign = WhyOwnerForeign(descriptor->get());
  entry.open_to_others = WhyOpenToOthers(descriptor->get(), DirectoryAccess::kUsersReadExecute);
  return {};
}

// Writes eight bytes as sixteen lowercase hex digits, high half first: 0xA7 becomes "a7".
std::wstring RandomSuffix() {
  std::uint8_t bytes[8] = {};
  (void)SecureRandomBytes(bytes);
  std::wstring hex;
  for (const std::uint8_t byte : bytes) {
    hex += L"0123456789abcdef"[byte >> 4];
    hex += L"0123456789abcdef"[byte & 0x0F];
  }
  return hex;
}

// A file someone still holds open keeps its name until they close it, and its folder cannot go
// before: moved into the temporary folder first, it leaves its folder at once. Best effort; the
// deletion happens either way.
void MoveAside(HANDLE file) {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW returns zero on failure and the needed size when the buffer is too small; in
  // neither case does `temp` hold a usable path.
  if (length == 0 || length > MAX_PATH) return;
  // A rename through a handle cannot cross volumes, so with the temporary folder on another drive
  // the file is deleted where it is.
  const std::wstring target = std::wstring(temp, length) + L"kelvarin-removed-" + RandomSuffix();
  // The name follows the structure in the same buffer. The structure already holds its first
  // character, so there is room to spare, and the zeroed rest terminates the name.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // On a name clash the rename fails and the file in the temporary folder stays as it is.
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  // Counted in bytes, not characters: a path of 40 characters gives 80.
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
  ::SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
}

// This only sets the mark: the entry goes when the last handle to it closes, the caller's
// included. The handle must carry DELETE access.
Status MarkForDeletion(HANDLE entry, const std::string& path) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition)) {
    return WinError("remove " + path, ::GetLastError());
  }
  return {};
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, which a junction is. All
// three share modes are granted, so handles others already hold do not conflict with this one if
// they share deletion too.
UniqueWinHandle OpenForDeletion(const std::wstring& wide) {
  return UniqueWinHandle(
      ::CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The link itself, never its target: the handle must be the reparse point the name showed
// (Wine opens the target instead, and the link is then left where it is).
Status RemoveLink(const std::wstring& wide, const std::string& path) {
  const UniqueWinHandle link = OpenForDeletion(wide);
  if (!link) return WinError("remove " + path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(link.get(), &info))
    return WinError("remove " + path, ::GetLastError());
  // The handle decides here, not the name: marking a handle that had reached the target would
  // delete the target.
  if (!IsLink(info.dwFileAttributes))
    return Error("remove " + path + ": the link itself cannot be opened; it is left in place");
  return MarkForDeletion(link.get(), path);
}

Status RemoveFileEntry(const std::wstring& wide, DWORD attributes, const std::string& path) {
  // Windows refuses to delete a read-only file, so that one bit is cleared first and the others
  // stay: 0x21 becomes 0x20.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  const UniqueWinHandle file = OpenForDeletion(wide);
  if (!file) return WinError("remove " + path, ::GetLastError());
  // Move and mark use the same handle, so the deletion follows the file to its new name.
  MoveAside(file.get());
  return MarkForDeletion(file.get(), path);
}

}  // namespace

// Judges the entry behind the handle, so the answer stays about that entry even if its name passes
// to another meanwhile. The handle remains the caller's to close.
Result<EntryInfo> InspectOpenEntry(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info))
    return WinError("inspect " + path, ::GetLastError());
  // Size and index come in 32-bit halves, and the high one is widened before the shift because
  // shifting 32 bits by 32 is undefined. High 1 and low 5 give 4294967301.
  EntryInfo entry{
      .kind = KindOf(info.dwFileAttributes),
      .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
      .identity = {info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
      .foreign = {},
      .open_to_others = {}};
  // A link is foreign whoever owns it, so its descriptor is not read and open_to_others stays
  // empty.
  if (entry.kind == EntryKind::kLink) {
    entry.foreign = "it is a link or junction";
    return entry;
  }
  if (Status judged = JudgeDescriptor(handle, path, entry); !judged.ok()) return judged.error();
  // The kind replaces any reason the owner gave, while the number of names counts only for a file
  // whose owner gave none.
  if (entry.kind == EntryKind::kOther) {
    entry.foreign = "it is neither a file nor a folder";
  } else if (entry.foreign.empty() && entry.kind == EntryKind::kFile && info.nNumberOfLinks > 1) {
    entry.foreign = "it has " + std::to_string(info.nNumberOfLinks) + " names (hard links)";
  }
  return entry;
}

Result<EntryInfo> InspectEntry(const std::string& path) {
  Result<DWORD> attributes = NameAttributes(path);
  if (!attributes.ok()) return attributes.error();
  // Answered from the name alone. Size and identity stay zero, so identity cannot tell two links
  // apart.
  if (IsLink(*attributes)) {
    return EntryInfo{.kind = EntryKind::kLink,
                     .size = 0,
                     .identity = {},
                     .foreign = "it is a link or junction",
                     .open_to_others = {}};
  }
  // READ_CONTROL is for the owner and DACL. The reparse flag still matters after the name check:
  // if a link has taken the name since, the handle stops at it and InspectOpenEntry reports a
  // link.
  const UniqueWinHandle handle(
      ::CreateFileW(utf::Widen(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return WinError("inspect " + path, ::GetLastError());
  return InspectOpenEntry(handle.get(), path);
}

Status RemoveEntry(const std::string& path) {
  const std::wstring wide = utf::Widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return WinError("remove " + path, ::GetLastError());
  if (IsLink(attributes)) return RemoveLink(wide, path);
  // Links are already dealt with, so this is a real folder, and RemoveDirectoryW refuses one that
  // is not empty.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!::RemoveDirectoryW(wide.c_str())) return WinError("remove " + path, ::GetLastError());
    return {};
  }
  return RemoveFileEntry(wide, attributes, path);
}

Status HideEntry(const std::string& path) {
  const std::wstring wide = utf::Widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return WinError("hide " + path, ::GetLastError());
  // The bit is added to the attributes just read, since the call replaces the whole set: 0x21
  // becomes 0x23 and the file stays read-only.
  if (!::SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN))
    return WinError("hide " + path, ::GetLastError());
  return {};
}

}  // namespace kelvarin::platform

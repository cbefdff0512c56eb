/*
 * Implements File and the free file functions on Win32 handles, kept as intptr_t in the File that
 * closes them. Most opens share the file fully, while TakeAbandoned shares it with nobody, so an
 * open handle is itself the sign that a file is in use and no separate lock is needed. The "Own"
 * variants open a link itself and leave it to RequireOwn to judge what was opened. Transfers are
 * cut into pieces because Win32 counts bytes in 32 bits.
 */
#include <filesystem>

#include "base/path.hpp"
#include "base/utf.hpp"
#include "platform/entry_win.hpp"
#include "platform/file.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {

namespace {

HANDLE Handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

Result<std::intptr_t> Open(const std::string& path, DWORD access, DWORD disposition,
                           std::uint32_t mode, DWORD flags = 0) {
  // Of the permission bits only the owner's write bit counts: 0644 gives a normal file, 0444 a
  // read-only one. Opening an existing file with OPEN_EXISTING ignores these attributes.
  const DWORD attributes = (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  const HANDLE handle = ::CreateFileW(utf::Widen(path).c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, attributes | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return WinError("open " + path, ::GetLastError());
  return reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace

void File::Traits::Close(Value value) { ::CloseHandle(Handle(value)); }

Result<File> File::CreateTruncate(const std::string& path, std::uint32_t mode) {
  Result<std::intptr_t> handle = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, mode);
  if (!handle.ok()) return handle.error();
  return File(path, *handle);
}

Result<File> File::CreateExclusive(const std::string& path, std::uint32_t mode) {
  Result<std::intptr_t> handle = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, mode);
  if (!handle.ok()) return handle.error();
  return File(path, *handle);
}

Result<File> File::OpenRead(const std::string& path) {
  Result<std::intptr_t> handle = Open(path, GENERIC_READ, OPEN_EXISTING, 0666);
  if (!handle.ok()) return handle.error();
  return File(path, *handle);
}

Result<File> File::OpenAppend(const std::string& path, std::uint32_t mode) {
  // With FILE_APPEND_DATA and no FILE_WRITE_DATA, the system puts each write at the end of the
  // file, wherever the position is.
  Result<std::intptr_t> handle = Open(path, FILE_APPEND_DATA, OPEN_ALWAYS, mode);
  if (!handle.ok()) return handle.error();
  return File(path, *handle);
}

Result<File> File::OpenReadOwn(const std::string& path, Ownership ownership) {
  // The link itself, not its target, when one has taken the file's place.
  Result<std::intptr_t> handle =
      Open(path, GENERIC_READ, OPEN_EXISTING, 0666, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle.ok()) return handle.error();
  File file(path, *handle);
  if (Status own = file.RequireOwn(ownership); !own.ok()) return own.error();
  return file;
}

Result<File> File::OpenAppendOwn(const std::string& path, std::uint32_t mode, Ownership ownership) {
  // READ_CONTROL and FILE_READ_ATTRIBUTES are there for InspectOpenEntry, since append access does
  // not include READ_CONTROL. GENERIC_READ in OpenReadOwn covers both.
  Result<std::intptr_t> handle = Open(path, FILE_APPEND_DATA | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      OPEN_ALWAYS, mode, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle.ok()) return handle.error();
  File file(path, *handle);
  if (Status own = file.RequireOwn(ownership); !own.ok()) return own.error();
  return file;
}

Result<std::size_t> File::ReadAt(std::uint64_t offset, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    // The 64-bit position travels in two halves: 4294967301, which is 2^32 + 5, gives Offset 5 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(Handle(handle_.get()), buffer.data() + done, wanted, &read, &at)) {
      // When a position is passed in an OVERLAPPED, reading at the end of the file is reported as
      // this error, so it ends the loop and is not a failure.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return WinError("read " + path_, ::GetLastError());
    }
    if (read == 0) break;
    done += read;
  }
  return done;
}

Result<EntryInfo> File::Inspect() const { return InspectOpenEntry(Handle(handle_.get()), path_); }

Result<std::size_t> File::Read(std::span<char> buffer) {
  DWORD read = 0;
  // One call reads at most 1 GiB, so that the size fits a DWORD; callers go by the count returned.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(Handle(handle_.get()), buffer.data(), wanted, &read, nullptr)) {
    return WinError("read " + path_, ::GetLastError());
  }
  return static_cast<std::size_t>(read);
}

Status File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    // Capped before the cast: exactly 4 GiB would otherwise become 0, nothing would be written and
    // the loop would not end.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(Handle(handle_.get()), data.data(), chunk, &written, nullptr)) {
      return WinError("write " + path_, ::GetLastError());
    }
    data.remove_prefix(written);
  }
  return {};
}

Status File::TruncateTo(std::uint64_t size) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts at the current position, so the move has to come first. It also leaves the
  // position where the next write belongs.
  if (!::SetFilePointerEx(Handle(handle_.get()), position, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(Handle(handle_.get()))) {
    return WinError("truncate " + path_, ::GetLastError());
  }
  return {};
}

Status File::Sync() {
  // FlushFileBuffers needs a handle opened for writing, so this fails on a file from OpenRead.
  if (!::FlushFileBuffers(Handle(handle_.get())))
    return WinError("sync " + path_, ::GetLastError());
  return {};
}

// Nothing to take here: while this handle is open, the unshared open in TakeAbandoned fails.
Status File::HoldWhileOpen() { return {}; }

Result<std::optional<File>> File::TakeAbandoned(const std::string& path) {
  // Shared with nobody: the open fails while any other process has the file open.
  const HANDLE raw = ::CreateFileW(utf::Widen(path).c_str(),
                                   GENERIC_READ | DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    // Some handle to the file is still open, which is the answer "in use" and not an error.
    if (::GetLastError() == ERROR_SHARING_VIOLATION) return std::optional<File>();
    return WinError("open " + path, ::GetLastError());
  }
  File file(path, reinterpret_cast<std::intptr_t>(raw));
  // A refused file is closed on return, which also ends the exclusive hold on it.
  if (Status own = file.RequireOwn(Ownership::kMadeByAgent); !own.ok()) return own.error();
  return std::optional<File>(std::move(file));
}

Status File::RemoveTaken() {
  // Acts on the handle, using the DELETE access TakeAbandoned asked for, so it removes the very
  // file that was taken. The mark takes effect when the handle closes, hence the Close below.
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(Handle(handle_.get()), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
    return WinError("remove " + path_, ::GetLastError());
  }
  return Close();
}

Status File::Close() {
  if (!handle_.valid()) return {};
  // The handle is released first, so the destructor does not close it a second time even when this
  // call fails.
  if (!::CloseHandle(Handle(handle_.release())))
    return WinError("close " + path_, ::GetLastError());
  return {};
}

Result<FileInfo> Stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(utf::Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return WinError("stat " + path, ::GetLastError());
  }
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  const std::uint64_t size =
      (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const std::uint32_t mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return FileInfo{size, mode};
}

Status Chmod(const std::string& path, std::uint32_t mode) {
  const std::wstring wide = utf::Widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return WinError("chmod " + path, ::GetLastError());
  // Only the read-only bit changes; the other attributes, such as hidden, are written back as they
  // were read.
  const DWORD updated = (mode & 0200) ? (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})
                                      : (attributes | FILE_ATTRIBUTE_READONLY);
  if (!::SetFileAttributesW(wide.c_str(), updated))
    return WinError("chmod " + path, ::GetLastError());
  return {};
}

Status MakeDirectories(const std::string& path, std::uint32_t /*mode*/) {
  std::error_code error;
  std::filesystem::create_directories(PathFromUtf8(path), error);
  // Creating directories may report no error when something already stands at the path, so the
  // result is checked: a plain file there becomes not_a_directory.
  if (!error && !std::filesystem::is_directory(PathFromUtf8(path), error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) return Error("mkdir " + path + ": " + error.message());
  return {};
}

Status RenameReplacing(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
  // which would not be one step. MOVEFILE_WRITE_THROUGH holds the return until the move has
  // reached the disk.
  if (!::MoveFileExW(utf::Widen(from).c_str(), utf::Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return WinError("rename " + from + " " + to, ::GetLastError());
  }
  return {};
}

Status RemoveFile(const std::string& path) {
  // DeleteFileW refuses a read-only file, such as one created with a mode lacking 0200; Chmod has
  // to clear that first.
  if (!::DeleteFileW(utf::Widen(path).c_str())) return WinError("remove " + path, ::GetLastError());
  return {};
}

}  // namespace kelvarin::platform

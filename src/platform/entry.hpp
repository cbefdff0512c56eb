// Entries of the file system as the agent judges them before it uses one: never through a link,
// and with the reason, if any, why someone other than the system, the administrators or this
// process's own account could have written the entry or could still change it. Whatever the
// agent finds in a folder it keeps files in is judged this way before it is read, run, written
// or replaced. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace kelvarin::platform {

enum class EntryKind {
  kFile,
  kFolder,
  kLink,  // a symbolic link, junction or other reparse point, whatever it points to
  kOther,
};

// Which file an entry is, whatever its name: volume serial and file index on Windows, device and
// inode elsewhere.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct EntryInfo {
  EntryKind kind = EntryKind::kOther;
  std::uint64_t size = 0;
  FileIdentity identity;
  // Why the entry cannot be one the agent made: a link, an owner other than the system,
  // administrators (root) or this account, more than one name (a hard link a user could have
  // made to a file they cannot change), or neither file nor folder. Empty when it can be.
  std::string foreign;
  // Why other accounts may change it (write access for them); empty when they may not.
  std::string open_to_others;

  // Why the entry cannot be trusted as the agent's own in a folder only it may change: the
  // first of the two reasons; empty when it can.
  const std::string& Untrusted() const { return foreign.empty() ? open_to_others : foreign; }
};

// The entry at `path` itself (a link is reported as a link, never followed). Fails with
// kErrNotFound when there is none.
Result<EntryInfo> InspectEntry(const std::string& path);

// The names in a folder (without "." and ".."), in no particular order.
Result<std::vector<std::string>> ListFolder(const std::string& path);

// Removes the entry at `path` itself: a file, a link (never what it points to) or an empty
// folder. Fails with kErrNotFound when there is none. On Windows a file someone holds open is
// first moved into the temporary folder, so its own folder can be removed at once. Wine cannot
// tell a link to a file from the file, and removing a link to a folder fails there; real Windows
// and POSIX remove the link.
Status RemoveEntry(const std::string& path);

// Hides the entry at `path` itself from ordinary folder listings: the hidden attribute on
// Windows; on POSIX a name that starts with "." already is hidden, so only the entry's presence
// is checked there. Fails with kErrNotFound when there is none.
Status HideEntry(const std::string& path);

}  // namespace kelvarin::platform

#include "daemon/upload_journal.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"
#include "base/path.hpp"
#include "platform/entry.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::daemon {

namespace {

std::string Line(char mark, const std::string& path) {
  std::string line(1, mark);
  json::AppendString(line, path);
  line += '\n';
  return line;
}

// The outstanding paths a journal's text describes, in the order first noted.
std::vector<std::string> Replay(std::string_view text) {
  std::vector<std::string> outstanding;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // cut short by a crash: never completed
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2 || (line[0] != '+' && line[0] != '-')) continue;
    const nlohmann::json path = nlohmann::json::parse(line.substr(1), nullptr, false);
    if (!path.is_string()) continue;
    const std::string& value = path.get_ref<const std::string&>();
    std::erase(outstanding, value);
    if (line[0] == '+') outstanding.push_back(value);
  }
  return outstanding;
}

// Only result files beside the journal are ever uploaded again: a line naming any other file,
// however it got there, must not make the agent send that file to the backend.
bool IsResultFileBeside(const std::string& journal_path, const std::string& candidate) {
  const std::filesystem::path file = PathFromUtf8(candidate).lexically_normal();
  return file.extension() == ".json" &&
         file.parent_path() == PathFromUtf8(journal_path).lexically_normal().parent_path();
}

// A file the agent wrote itself: no link, no other owner, one name.
bool IsOwnFile(const std::string& path) {
  Result<platform::EntryInfo> info = platform::InspectEntry(path);
  return info.ok() && info->kind == platform::EntryKind::kFile && info->foreign.empty();
}

Result<std::string> ReadOwn(const std::string& path) {
  Result<platform::File> file =
      platform::File::OpenReadOwn(path, platform::Ownership::kMadeByAgent);
  if (!file.ok()) return file.error();
  return file->ReadRest();
}

}  // namespace

Result<std::vector<std::string>> UploadJournal::Recover() {
  std::lock_guard lock(mutex_);
  Result<std::string> text = ReadOwn(path_);
  if (!text.ok()) {
    if (Is(text.error(), platform::kErrNotFound)) return std::vector<std::string>();
    // Someone else's journal is never read; it goes, so the agent can keep its own again.
    if (Is(text.error(), platform::kErrUntrusted)) (void)platform::RemoveEntry(path_);
    return text.error();
  }
  std::vector<std::string> recovered = Replay(*text);
  std::erase_if(recovered, [this](const std::string& path) {
    return !IsResultFileBeside(path_, path) || !IsOwnFile(path);
  });
  outstanding_ = recovered;
  if (Status rewritten = RewriteLocked(); !rewritten.ok()) return rewritten.error();
  return recovered;
}

Status UploadJournal::NoteRecorded(const std::string& path) {
  std::lock_guard lock(mutex_);
  outstanding_.push_back(path);
  return Append('+', path);
}

Status UploadJournal::NoteDone(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(outstanding_.begin(), outstanding_.end(), path);
  if (found == outstanding_.end()) return {};
  outstanding_.erase(found);
  if (outstanding_.empty()) return RewriteLocked();
  return Append('-', path);
}

Status UploadJournal::Append(char mark, const std::string& path) {
  Result<platform::File> file =
      platform::File::OpenAppendOwn(path_, 0600, platform::Ownership::kMadeByAgent);
  if (!file.ok()) return file.error();
  if (Status written = file->WriteAll(Line(mark, path)); !written.ok()) return written;
  if (Status synced = file->Sync(); !synced.ok()) return synced;
  return file->Close();
}

// The journal as just the outstanding paths, replaced in one step; none leaves no file.
Status UploadJournal::RewriteLocked() {
  if (outstanding_.empty()) {
    Status removed = platform::RemoveEntry(path_);
    if (!removed.ok() && Is(removed.error(), platform::kErrNotFound)) return {};
    return removed;
  }
  std::string text;
  for (const std::string& path : outstanding_) text += Line('+', path);
  const std::string temporary = path_ + ".new";
  // A leftover of an interrupted rewrite, or whatever someone put in its place, goes first.
  if (Status removed = platform::RemoveEntry(temporary);
      !removed.ok() && !Is(removed.error(), platform::kErrNotFound)) {
    return removed;
  }
  Result<platform::File> file = platform::File::CreateExclusive(temporary, 0600);
  if (!file.ok()) return file.error();
  Status written = file->WriteAll(text);
  if (written.ok()) written = file->Sync();
  if (Status closed = file->Close(); written.ok()) written = closed;
  if (written.ok()) written = platform::RenameReplacing(temporary, path_);
  if (!written.ok()) static_cast<void>(platform::RemoveEntry(temporary));
  return written;
}

}  // namespace kelvarin::daemon

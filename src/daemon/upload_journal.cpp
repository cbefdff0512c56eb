#include "daemon/upload_journal.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/json_writer.hpp"
#include "base/path.hpp"
#include "platform/entry.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace kelvarin::daemon {

namespace {

constexpr std::string_view kJournalPrefix = "pending_uploads.";
constexpr std::string_view kJournalSuffix = ".journal";

std::string Line(char mark, const std::string& path) {
  std::string line(1, mark);
  json::AppendString(line, path);
  line += '\n';
  return line;
}

// The outstanding paths a journal's text describes, in the order first noted. One pass: a path
// noted again after it was done counts from its last "+".
std::vector<std::string> Replay(std::string_view text) {
  std::unordered_map<std::string, std::uint64_t> noted_at;  // outstanding path -> its "+" line
  std::uint64_t line_number = 0;
  for (std::size_t start = 0; start < text.size(); ++line_number) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // cut short by a crash: never completed
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2 || (line[0] != '+' && line[0] != '-')) continue;
    nlohmann::json path = nlohmann::json::parse(line.substr(1), nullptr, false);
    if (!path.is_string()) continue;
    std::string value = std::move(path.get_ref<std::string&>());
    if (line[0] == '+') {
      noted_at.insert_or_assign(std::move(value), line_number);
    } else {
      noted_at.erase(value);
    }
  }
  std::vector<std::pair<std::uint64_t, std::string>> ordered;
  ordered.reserve(noted_at.size());
  for (auto& [path, at] : noted_at) ordered.emplace_back(at, path);
  std::sort(ordered.begin(), ordered.end());
  std::vector<std::string> outstanding;
  outstanding.reserve(ordered.size());
  for (auto& [at, path] : ordered) outstanding.push_back(std::move(path));
  return outstanding;
}

// Only result files beside the journal are ever uploaded again: a line naming any other file,
// however it got there, must not make the agent send that file to the backend.
bool IsResultFileIn(const std::string& folder, const std::string& candidate) {
  const std::filesystem::path file = PathFromUtf8(candidate).lexically_normal();
  return file.extension() == ".json" &&
         file.parent_path() == PathFromUtf8(folder).lexically_normal();
}

// A file the agent wrote itself: no link, no other owner, one name.
bool IsOwnFile(const std::string& path) {
  Result<platform::EntryInfo> info = platform::InspectEntry(path);
  return info.ok() && info->kind == platform::EntryKind::kFile && info->foreign.empty();
}

std::string OwnJournalName() {
  std::array<std::uint8_t, 8> random{};
  (void)platform::SecureRandomBytes(random);
  std::string name(kJournalPrefix);
  for (const std::uint8_t byte : random) {
    name += "0123456789abcdef"[byte >> 4];
    name += "0123456789abcdef"[byte & 0x0F];
  }
  return name + std::string(kJournalSuffix);
}

// What the journal at `path` holds outstanding, when no live process holds it; it is removed
// once `keep` has what it held. Empty when a process holds it.
Result<std::optional<std::vector<std::string>>> TakeOver(
    const std::string& path, const std::function<Status(const std::vector<std::string>&)>& keep) {
  Result<std::optional<platform::File>> taken = platform::File::TakeAbandoned(path);
  if (!taken.ok()) return taken.error();
  if (!*taken) return std::optional<std::vector<std::string>>();
  Result<std::string> text = (*taken)->ReadRest();
  if (!text.ok()) return text.error();
  std::vector<std::string> outstanding = Replay(*text);
  // Noted here before the old journal goes: a crash in between leaves both, never neither.
  if (Status kept = keep(outstanding); !kept.ok()) return kept.error();
  if (Status removed = (*taken)->RemoveTaken(); !removed.ok()) return removed.error();
  return std::optional<std::vector<std::string>>(std::move(outstanding));
}

}  // namespace

bool IsUploadJournalName(std::string_view name) {
  return name == kUploadJournalName ||
         (name.starts_with(kJournalPrefix) && name.ends_with(kJournalSuffix) &&
          name.size() > kJournalPrefix.size() + kJournalSuffix.size());
}

UploadJournal::UploadJournal(std::string folder)
    : folder_(std::move(folder)), path_(JoinPath(folder_, OwnJournalName())) {}

UploadJournal::~UploadJournal() {
  const std::lock_guard lock(mutex_);
  if (outstanding_.empty()) RetireLocked();
}

// Nothing outstanding: no journal, so none grows for the life of the process.
void UploadJournal::RetireLocked() {
  if (!file_) return;
  (void)platform::RemoveEntry(path_);
  (void)file_->Close();
  file_.reset();
}

Result<std::vector<std::string>> UploadJournal::Recover() {
  Result<std::vector<std::string>> names = platform::ListFolder(folder_);
  if (!names.ok()) {
    if (Is(names.error(), platform::kErrNotFound)) return std::vector<std::string>();
    return names.error();
  }
  std::vector<std::string> recovered;
  std::unordered_set<std::string> seen;
  std::optional<Error> foreign;
  const auto keep = [&](const std::vector<std::string>& outstanding) -> Status {
    for (const std::string& path : outstanding) {
      if (!IsResultFileIn(folder_, path) || !IsOwnFile(path) || !seen.insert(path).second) continue;
      if (Status noted = NoteRecorded(path); !noted.ok()) return noted;
      recovered.push_back(path);
    }
    return {};
  };
  for (const std::string& name : *names) {
    const std::string journal = JoinPath(folder_, name);
    if (!IsUploadJournalName(name) || journal == path_) continue;
    Result<std::optional<std::vector<std::string>>> taken = TakeOver(journal, keep);
    if (taken.ok()) continue;
    if (!Is(taken.error(), platform::kErrUntrusted)) return taken.error();
    // Someone else's journal is never read; it goes, so it cannot be tried again.
    (void)platform::RemoveEntry(journal);
    foreign = taken.error();
  }
  if (foreign) return *foreign;
  return recovered;
}

Status UploadJournal::NoteRecorded(const std::string& path) {
  const std::lock_guard lock(mutex_);
  outstanding_.push_back(path);
  return Append('+', path);
}

Status UploadJournal::NoteDone(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const auto found = std::find(outstanding_.begin(), outstanding_.end(), path);
  if (found == outstanding_.end()) return {};
  outstanding_.erase(found);
  if (outstanding_.empty()) {
    RetireLocked();
    return {};
  }
  return Append('-', path);
}

// Created new and held: no other process takes it over, nor can anything be in its place.
Status UploadJournal::OpenLocked() {
  if (file_) return {};
  Result<platform::File> file = platform::File::CreateExclusive(path_, 0600);
  if (!file.ok()) return file.error();
  if (Status held = file->HoldWhileOpen(); !held.ok()) return held;
  file_.emplace(std::move(*file));
  return {};
}

Status UploadJournal::Append(char mark, const std::string& path) {
  if (Status opened = OpenLocked(); !opened.ok()) return opened;
  if (Status written = file_->WriteAll(Line(mark, path)); !written.ok()) return written;
  return file_->Sync();
}

}  // namespace kelvarin::daemon

// Small files beside the result files that outlive the process: each result file recorded for
// upload is noted, and noted again once its upload is over (sent, kept or marked failed). Every
// process keeps a journal of its own in the output folder ("pending_uploads.<id>.journal"), held
// open for as long as it runs, so processes sharing a folder (the daemon, a run-once beside it)
// never write each other's journal. The first thing a process does is take over the journals
// of the processes that ended (never one a live process holds): what they hold outstanding is
// noted in its own journal and the taken journals are removed, so a restart, a crash or a kill
// strands no file on disk and loses no other process's.
//
// Lines are "+<path>" and "-<path>", the path as a JSON string; a line cut short by a crash is
// ignored. A journal, and every file it names, is used only when the agent wrote it
// (platform/entry.hpp): a journal or result file someone else put in the output folder, or a
// link in its place, is never read, uploaded or written through.
// Thread-safe: one mutex guards the file and the list of outstanding paths.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"

namespace kelvarin::daemon {

// The journal of an agent that kept one journal for the whole folder; taken over like any other.
inline constexpr std::string_view kUploadJournalName = "pending_uploads.journal";

// Whether `name` is that of an upload journal, of any process.
bool IsUploadJournalName(std::string_view name);

class UploadJournal {
 public:
  // This process's journal in `folder`, made at the first note.
  explicit UploadJournal(std::string folder);
  // A journal with files left is taken over by the next process.
  ~UploadJournal();
  UploadJournal(const UploadJournal&) = delete;
  UploadJournal& operator=(const UploadJournal&) = delete;

  // Takes over the journals of processes that ended and gives the paths they held outstanding
  // whose files are still the agent's own, in the order found; they are outstanding here from
  // now on. A journal someone else made is removed unread (the error says so, with
  // platform::kErrUntrusted, after the others were taken over).
  Result<std::vector<std::string>> Recover();
  Status NoteRecorded(const std::string& path);
  // Nothing happens for a path that is not outstanding; the journal goes once none is.
  Status NoteDone(const std::string& path);

  const std::string& path() const { return path_; }

 private:
  Status Append(char mark, const std::string& path);
  Status OpenLocked();
  void RetireLocked();

  const std::string folder_;
  const std::string path_;
  std::mutex mutex_;  // guards file_ and outstanding_
  std::optional<platform::File> file_;
  std::vector<std::string> outstanding_;
};

}  // namespace kelvarin::daemon

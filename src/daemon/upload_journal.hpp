// A small file beside the result files that outlives the process: each result file recorded for
// upload is noted in it, and noted again once its upload is over (sent, kept or marked failed).
// The next process that uses the same folder recovers the files recorded and not yet over, so a
// restart no longer strands them on disk. Lines are "+<path>" and "-<path>", the path as a JSON
// string; a line cut short by a crash is ignored. The journal, and every file it names, is used
// only when the agent wrote it (platform/entry.hpp): a journal or result file someone else put in
// the output folder, or a link in its place, is never read, uploaded or written through.
// Thread-safe: one mutex guards the file and the list of outstanding paths.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvarin::daemon {

inline constexpr std::string_view kUploadJournalName = "pending_uploads.journal";

class UploadJournal {
 public:
  explicit UploadJournal(std::string path) : path_(std::move(path)) {}

  // The paths noted and not yet over whose files still exist, in the order noted; the journal
  // is rewritten to hold just them. A missing journal holds nothing; one the agent did not write
  // is removed unread (the error says so, with platform::kErrUntrusted).
  Result<std::vector<std::string>> Recover();
  Status NoteRecorded(const std::string& path);
  // Nothing happens for a path that is not outstanding; the file is removed once none is.
  Status NoteDone(const std::string& path);

  const std::string& path() const { return path_; }

 private:
  Status Append(char mark, const std::string& path);
  Status RewriteLocked();

  const std::string path_;
  std::mutex mutex_;  // guards the file and outstanding_
  std::vector<std::string> outstanding_;
};

}  // namespace kelvarin::daemon

/*
 * Streams a batch of query results as JSON into a partial file and gives it its final name at the
 * end. WriteQueryResultsToFile shows the order of calls: Begin, then BeginResult, WriteData and
 * EndResult for each result, then Finish. Text collects in buffer_ and moves to the file in large
 * pieces, while flushed_ tracks how much has moved, so a result that fails late can still be cut
 * out. The first failure is kept in failure_ and stops later writes. The free functions choose the
 * name, prepare the folder and fall back to the temporary directory.
 */
#include "fileio/result_file.hpp"

#include <array>
#include <chrono>

#include "base/json_writer.hpp"
#include "base/path.hpp"
#include "config/config.hpp"
#include "models/json_codec.hpp"
#include "platform/entry.hpp"
#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "platform/protected_directory.hpp"
#include "platform/random.hpp"

namespace kelvarin::fileio {

namespace {

// Bounds the search for a free name; only a clash with an existing entry uses up another attempt.
constexpr int kTempNameAttempts = 10000;
// A sweep of another process may remove a new file before its writer holds it; a new name then.
constexpr int kHoldAttempts = 3;
// 1 MiB. This is the level that triggers a flush and not a cap: a longer text is appended whole
// and then flushed at once.
constexpr std::size_t kWriteBufferSize = 1 << 20;

// Plain ASCII ranges, so the result does not depend on the locale, and bytes of multi-byte
// characters count as separators.
bool IsLowerAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string HexSuffix(const std::array<std::uint8_t, 4>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : bytes) {
    // High half first, so 0x7b gives "7b" and 0x0a keeps its leading zero as "0a"; four bytes
    // therefore give eight digits.
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

Result<std::uint32_t> RandomNumber() {
  std::array<std::uint8_t, 4> bytes{};
  if (Status status = platform::SecureRandomBytes(bytes); !status.ok()) return status.error();
  // The first byte is the most significant: 00 00 01 02 gives 258. Each byte is widened before its
  // shift because a plain uint8_t would be promoted to signed int, where a first byte of 0x80 or
  // more would reach the sign bit.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// A new file named "<random number>_<file_name>" in the temporary directory.
Result<platform::File> CreateTempFile(const std::string& file_name) {
  Error last_error("no name could be tried");
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    Result<std::uint32_t> number = RandomNumber();
    if (!number.ok()) return number.error();
    const std::string path =
        JoinPath(platform::TempDir(), std::to_string(*number) + "_" + file_name);
    Result<platform::File> file = platform::File::CreateExclusive(path, 0600);
    if (file.ok()) return file;
    last_error = file.error();
    if (!Is(last_error, platform::kErrAlreadyExists)) break;  // not a name clash
  }
  return last_error;
}

bool IsDefaultOutputDir(const std::string& output_dir) {
  // The default is worked out anew on each call, so it follows the temporary directory in effect
  // at that moment.
  return output_dir == config::Config{}.GetOutputDir();
}

// Anyone could have put anything in a folder that was open to them: nothing in it is kept.
// Folders stay (nothing is ever read from one); files and links go, links never followed.
void RemoveWhatOthersCouldHavePut(const std::string& output_dir, const logging::Logger& logger) {
  Result<std::vector<std::string>> names = platform::ListFolder(output_dir);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    const std::string path = JoinPath(output_dir, name);
    Result<platform::EntryInfo> info = platform::InspectEntry(path);
    if (!info.ok() || info->kind == platform::EntryKind::kFolder) continue;
    if (Status removed = platform::RemoveEntry(path); !removed.ok()) {
      logger.Warn().Err(removed.error()).Str("file", path).Msg("failed removing a planted file");
      continue;
    }
    logger.Warn()
        .Str("file", path)
        .Msg("Removed a file found in the output directory before it was protected");
  }
}

}  // namespace

// The default folder sits in the shared temporary directory, where any user could create it
// first and then read or swap results before they are uploaded: it is made the agent's own, and
// what it held while open to others is removed. A folder the operator chose keeps the
// permissions it has or gets by default.
Status PrepareOutputDir(const std::string& output_dir, const logging::Logger& logger) {
  // A chosen folder returns here and so never reaches the reset or the removal of files below.
  if (!IsDefaultOutputDir(output_dir)) return platform::MakeDirectories(output_dir, 0755);
  Result<platform::DirectoryOutcome> outcome = platform::EnsureProtectedDirectory(
      output_dir, platform::DirectoryAccess::kAdministratorsOnly);
  if (!outcome.ok()) {
    logger.Warn()
        .Err(outcome.error())
        .Str("dir", output_dir)
        .Msg("The output directory cannot be made the agent's own and is not used");
    return outcome.error();
  }
  // A reason is set only when an existing folder had to be reset; a folder just created, or one
  // already protected, keeps its contents. The removal has to follow the protection, since other
  // users could otherwise add entries while the folder was being emptied.
  if (!outcome->reset_reason.empty()) {
    logger.Warn()
        .Str("dir", output_dir)
        .Str("reason", outcome->reset_reason)
        .Msg("Reset the owner and permissions of the output directory");
    RemoveWhatOthersCouldHavePut(output_dir, logger);
  }
  return {};
}

// A separator is only remembered when it is met and is written just before the next letter or
// digit. Runs therefore shrink to one "_" and a trailing run is dropped. For "__A..B__" the
// leading run is skipped because nothing has been written yet, "a" is added, the dots become one
// "_" before "b", and the last run is never written, which gives "a_b". A name without letters or
// digits gives an empty string.
std::string NormalizeHostname(std::string_view name) {
  std::string normalized;
  bool pending_separator = false;
  for (const char raw : name) {
    const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
    if (!IsLowerAlphanumeric(c)) {
      pending_separator = true;
      continue;
    }
    if (pending_separator && !normalized.empty()) normalized += '_';
    pending_separator = false;
    normalized += c;
  }
  return normalized;
}

Result<std::string> GetHostname() { return platform::HostName(); }

// Two calls with the same `now` on the same host differ only in the random suffix. CreateHeldFile
// relies on this to get a fresh name on each attempt.
Result<std::string> GenerateFilename(std::chrono::system_clock::time_point now) {
  Result<std::string> host = GetHostname();
  if (!host.ok()) return host.error();
  std::array<std::uint8_t, 4> random{};
  if (Status status = platform::SecureRandomBytes(random); !status.ok()) {
    return Wrap("generate filename suffix", status.error());
  }
  return FormatFilename(*host, now, random);
}

std::string FormatFilename(std::string_view host, std::chrono::system_clock::time_point time,
                           const std::array<std::uint8_t, 4>& random) {
  // The clock's own tick differs between platforms, so the cast fixes the unit: 1767225600 seconds
  // becomes 1767225600000000000.
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  return NormalizeHostname(host) + "_" + std::to_string(nanos) + "_" + HexSuffix(random) + ".json";
}

Result<platform::File> CreateOutputFile(const std::string& file_name, const std::string& output_dir,
                                        const logging::Logger& logger) {
  // A folder that cannot be prepared is not an error for the caller: both this case and a failed
  // creation below are only traced and lead to the temporary directory. An error is returned only
  // when that fails too.
  if (Status made = PrepareOutputDir(output_dir, logger); !made.ok()) {
    logger.Trace()
        .Err(made.error())
        .Str("dir", output_dir)
        .Msg("Failed to create output directory, trying temp file");
  } else {
    const std::string path = JoinPath(output_dir, file_name);
    // Names are unique; whatever is there already was put there by someone else.
    Result<platform::File> file = platform::File::CreateExclusive(path, 0666);
    if (file.ok()) return file;
    logger.Trace()
        .Err(file.error())
        .Str("file", path)
        .Msg("Failed to create file in output directory, trying temp file");
  }
  Result<platform::File> temp = CreateTempFile(file_name);
  if (!temp.ok()) return Wrap("failed to create temp file", temp.error());
  return temp;
}

std::int64_t RemoveAbandonedPartials(const std::string& output_dir, const logging::Logger& logger) {
  Result<std::vector<std::string>> names = platform::ListFolder(output_dir);
  if (!names.ok()) return 0;
  std::int64_t removed = 0;
  for (const std::string& name : *names) {
    // Both endings are required, so "h_1_0aff007b.json.partial" is considered while
    // "notes.partial" and finished ".json" files are passed over.
    if (!name.ends_with(".json" + std::string(kPartialSuffix))) continue;
    const std::string path = JoinPath(output_dir, name);
    Result<bool> gone = platform::RemoveIfAbandoned(path);
    if (!gone.ok()) {
      logger.Debug().Err(gone.error()).Str("file", path).Msg("left an unfinished result file");
      continue;
    }
    // False means the file was left in place without an error, so it is not counted. An error on
    // one file does not stop the sweep of the others.
    if (*gone) ++removed;
  }
  if (removed > 0) {
    logger.Info()
        .Int("removed_count", removed)
        .Str("dir", output_dir)
        .Msg("removed result files an interrupted run left unfinished");
  }
  return removed;
}

// The logger is held by reference and must outlive the writer. `now` is fixed here, so every name
// tried for this file carries the same time.
ResultFileWriter::ResultFileWriter(std::string output_dir, const logging::Logger& logger,
                                   std::chrono::system_clock::time_point now,
                                   models::TimeFormatter format_time)
    : output_dir_(std::move(output_dir)),
      logger_(logger),
      now_(now),
      format_time_(std::move(format_time)) {}

// file_ is set only from a successful Begin until Complete has closed the file, so a finished
// result is not touched here. The path is copied and the file closed before the removal, because
// Windows can refuse to remove a file that is still open.
ResultFileWriter::~ResultFileWriter() {
  if (!file_) return;
  const std::string path = file_->path();
  static_cast<void>(file_->Close());
  static_cast<void>(platform::RemoveFile(path));
}

Status ResultFileWriter::Begin(const std::optional<models::SystemIdentifier>& identifier,
                               const std::string& catalog_name) {
  catalog_name_ = catalog_name;
  Result<platform::File> file = CreateHeldFile();
  if (!file.ok()) {
    // Recording the failure makes begun() true and lets Finish return this error instead of "no
    // batch was begun".
    failure_ = file.error();
    return file.error();
  }
  file_.emplace(std::move(*file));
  buffer_.reserve(kWriteBufferSize);
  return Write(models::BatchHead(identifier, catalog_name));
}

// Creates and then holds the file in two steps, between which it can vanish. The loop has no
// condition of its own: it ends by returning a held file, on a failure to name or create one, or
// through the check on the hold below.
Result<platform::File> ResultFileWriter::CreateHeldFile() {
  for (int attempt = 1;; ++attempt) {
    Result<std::string> name = GenerateFilename(now_);
    if (!name.ok()) {
      logger_.Error().Err(name.error()).Msg("Failed to generate filename");
      return name.error();
    }
    Result<platform::File> file =
        CreateOutputFile(*name + std::string(kPartialSuffix), output_dir_, logger_);
    if (!file.ok()) {
      logger_.Error().Err(file.error()).Msg("Failed to create output file");
      return file.error();
    }
    Status held = file->HoldWhileOpen();
    if (held.ok()) return file;
    // Only a file that has disappeared is worth another name. Any other error, or the third
    // disappearance, is final.
    if (!Is(held.error(), platform::kErrNotFound) || attempt == kHoldAttempts) {
      logger_.Error().Err(held.error()).Msg("Failed to create output file");
      return held.error();
    }
  }
}

Status ResultFileWriter::BeginResult(const models::QueryResult& head) {
  // The comma goes before every result but the first, so the array never ends in one and the
  // number of results need not be known in advance.
  if (results_ > 0) {
    if (Status written = Write(","); !written.ok()) return written;
  }
  ++results_;
  if (Status written = Write(models::ResultHead(head, format_time_)); !written.ok()) return written;
  // Taken after the head is written, so it marks the exact byte where the data begins and where
  // EndResult cuts back to.
  data_start_ = Offset();
  return {};
}

Status ResultFileWriter::WriteData(std::string_view json_text) { return Write(json_text); }

// An error may come after part of the data has been written. If the data began at byte 500 and 300
// bytes followed, the output is cut back to 500 and "null" takes their place, ending at 504,
// before the tail adds the error. With no data written the cut changes nothing.
Status ResultFileWriter::EndResult(const std::string& error) {
  if (!error.empty()) {
    if (Status cut = CutBackTo(data_start_); !cut.ok()) return cut;
    if (Status written = Write("null"); !written.ok()) return written;
  }
  return Write(models::ResultTail(error));
}

Result<std::string> ResultFileWriter::Finish(const std::string& command_id) {
  // Checked before file_, because a failed Begin leaves file_ empty as well and its real cause
  // would be lost. A second call after a successful Finish finds file_ empty and gets the error
  // below.
  if (failure_) return *failure_;
  if (!file_) return Error("no batch was begun");
  Result<std::string> path = Complete(command_id);
  if (!path.ok()) return path.error();
  logger_.Info()
      .Str("file", *path)
      .Str("catalog", catalog_name_)
      .Int("query_count", results_)
      .Msg("Successfully wrote query results to file");
  return path;
}

// The order matters: the buffer is written out, the file synced, then closed, and only then
// renamed. Renaming before the sync could leave the final name on a file whose content is lost in
// a crash.
Result<std::string> ResultFileWriter::Complete(const std::string& command_id) {
  if (Status written = Write(models::BatchTail(command_id) + "\n"); !written.ok()) {
    return written.error();
  }
  if (Status flushed = Flush(); !flushed.ok()) return flushed.error();
  if (Status synced = file_->Sync(); !synced.ok()) return Fail(synced.error()).error();
  const std::string partial = file_->path();
  // The content has been synced by now, so a failing close is logged and does not stop the rename.
  if (Status closed = file_->Close(); !closed.ok()) {
    logger_.Error().Err(closed.error()).Msg("failed closing the batch result file");
  }
  // From here the destructor no longer removes the file, which protects the renamed result but
  // means a failed rename must remove the partial file itself.
  file_.reset();
  // Takes the 8 characters of ".partial" off the end: "a.json.partial" becomes "a.json".
  const std::string path = partial.substr(0, partial.size() - kPartialSuffix.size());
  if (Status renamed = platform::RenameReplacing(partial, path); !renamed.ok()) {
    static_cast<void>(platform::RemoveFile(partial));
    return Fail(renamed.error()).error();
  }
  return path;
}

Status ResultFileWriter::Write(std::string_view text) {
  if (failure_) return *failure_;
  buffer_.append(text);
  if (buffer_.size() >= kWriteBufferSize) return Flush();
  return {};
}

// Moves the whole buffer to the file. flushed_ grows by exactly what leaves buffer_, so Offset()
// stays the same across a flush and data_start_ remains valid. It uses file_ without a check, so
// Begin must have succeeded.
Status ResultFileWriter::Flush() {
  if (failure_) return *failure_;
  if (Status written = file_->WriteAll(buffer_); !written.ok()) return Fail(written.error());
  flushed_ += buffer_.size();
  buffer_.clear();
  return {};
}

// Drops everything written from `offset` on. With flushed_ at 1048576, an offset of 1048600 only
// shortens the buffer to 24 bytes, while 1000000 empties the buffer and truncates the file. The
// offset must not lie beyond Offset(), since resize would then pad the buffer with zero bytes.
Status ResultFileWriter::CutBackTo(std::uint64_t offset) {
  if (failure_) return *failure_;
  if (offset >= flushed_) {
    buffer_.resize(static_cast<std::size_t>(offset - flushed_));
    return {};
  }
  buffer_.clear();
  if (Status cut = file_->TruncateTo(offset); !cut.ok()) return Fail(cut.error());
  flushed_ = offset;
  return {};
}

// Logs the error and keeps it for later calls to return. file_ is already empty when the rename in
// Complete fails, hence the check before its path is read.
Status ResultFileWriter::Fail(Error error) {
  logger_.Error()
      .Err(error)
      .Str("file", file_ ? file_->path() : std::string())
      .Msg("Failed to encode and write query results");
  failure_ = error;
  return error;
}

Result<std::string> WriteQueryResultsToFile(const models::QueryResultBatch& batch,
                                            const logging::Logger& logger,
                                            const std::string& output_dir,
                                            std::chrono::system_clock::time_point now) {
  // Each early return below destroys the writer, which closes and removes the partial file, so a
  // failed batch leaves no file of its own behind.
  ResultFileWriter writer(output_dir, logger, now);
  if (Status begun = writer.Begin(batch.Identifier, batch.CatalogName); !begun.ok()) {
    return begun.error();
  }
  for (const models::QueryResult& result : batch.Results) {
    Status written = writer.BeginResult(result);
    if (written.ok() && result.Error.empty()) written = writer.WriteData(json::Dump(result.Data));
    if (written.ok()) written = writer.EndResult(result.Error);
    if (!written.ok()) return written.error();
  }
  return writer.Finish(batch.CommandID);
}

}  // namespace kelvarin::fileio

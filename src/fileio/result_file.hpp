// Result files: each catalog run that produced results is stored as one JSON file named
// "<host>_<unix nanoseconds>_<8 hex digits>.json" in the output directory, falling back to the
// temporary directory. The file is written as the results are made, under the final name plus
// ".partial", held (platform::File::HoldWhileOpen) while it is written, and renamed once complete
// and flushed to disk, so a file with the final name is always whole; a ".partial" nobody holds
// was left by a writer that died, and the next run removes it. The functions are safe to call from
// several threads; a ResultFileWriter is used by one thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "fileio/batch_sink.hpp"
#include "logging/logger.hpp"
#include "models/json_codec.hpp"
#include "models/records.hpp"
#include "platform/file.hpp"

namespace kelvarin::fileio {

// Lower case; every run of characters other than a-z and 0-9 becomes one "_"; no "_" at the ends.
std::string NormalizeHostname(std::string_view name);
Result<std::string> GetHostname();
// A new name for a file written at `now`.
Result<std::string> GenerateFilename(std::chrono::system_clock::time_point now);
// The name GenerateFilename makes from a host name, a time and four random bytes.
std::string FormatFilename(std::string_view host, std::chrono::system_clock::time_point time,
                           const std::array<std::uint8_t, 4>& random);
// Makes `output_dir` ready for result files, creating it if missing. The default folder (in the
// shared temporary directory) is made the agent's own: an existing one open to others is reset
// and what it held is removed; when it cannot be made the agent's own it fails and must not be
// used. A folder the operator chose keeps its permissions.
Status PrepareOutputDir(const std::string& output_dir, const logging::Logger& logger);
// Creates `file_name` in `output_dir` (created if missing), never opening an entry that is there
// already, or, failing that, a new uniquely named file in the temporary directory.
Result<platform::File> CreateOutputFile(const std::string& file_name, const std::string& output_dir,
                                        const logging::Logger& logger);
inline constexpr std::string_view kPartialSuffix = ".partial";

// Removes the "*.json.partial" files of `output_dir` that a writer left behind when it was
// killed: the agent's own files that no writer holds any more (platform::RemoveIfAbandoned). A
// live writer's file, and anything the agent did not write, stays. Returns how many went.
std::int64_t RemoveAbandonedPartials(const std::string& output_dir, const logging::Logger& logger);

// One result file written as a BatchSink. Nothing is created before Begin; a writer destroyed
// before Finish removes what it created. Failures are logged here as the whole-file write logs
// them, and the first one is returned by every later call.
class ResultFileWriter final : public BatchSink {
 public:
  // Named for `now`; `format_time` turns result times into text (local time when empty).
  ResultFileWriter(std::string output_dir, const logging::Logger& logger,
                   std::chrono::system_clock::time_point now,
                   models::TimeFormatter format_time = {});
  ~ResultFileWriter() override;
  ResultFileWriter(const ResultFileWriter&) = delete;
  ResultFileWriter& operator=(const ResultFileWriter&) = delete;

  Status Begin(const std::optional<models::SystemIdentifier>& identifier,
               const std::string& catalog_name) override;
  Status BeginResult(const models::QueryResult& head) override;
  Status WriteData(std::string_view json_text) override;
  Status EndResult(const std::string& error) override;

  bool begun() const { return file_.has_value() || failure_.has_value(); }
  // Ends the batch (`command_id` is left out when empty), flushes the file to disk, gives it its
  // final name and returns that path.
  Result<std::string> Finish(const std::string& command_id);

 private:
  // A new ".partial" file, held as being written.
  Result<platform::File> CreateHeldFile();
  Status Write(std::string_view text);
  Status Flush();
  Status Fail(Error error);
  Status CutBackTo(std::uint64_t offset);
  Result<std::string> Complete(const std::string& command_id);
  std::uint64_t Offset() const { return flushed_ + buffer_.size(); }

  const std::string output_dir_;
  const logging::Logger& logger_;
  const std::chrono::system_clock::time_point now_;
  const models::TimeFormatter format_time_;
  std::optional<platform::File> file_;
  std::string buffer_;
  std::uint64_t flushed_ = 0;     // bytes in the file
  std::uint64_t data_start_ = 0;  // where the current result's data begins
  std::int64_t results_ = 0;
  std::string catalog_name_;
  std::optional<Error> failure_;
};

// Writes a whole batch, named for `now`, and returns the full path of the file. A result's data
// is written only when it has no error.
Result<std::string> WriteQueryResultsToFile(const models::QueryResultBatch& batch,
                                            const logging::Logger& logger,
                                            const std::string& output_dir,
                                            std::chrono::system_clock::time_point now);

}  // namespace kelvarin::fileio

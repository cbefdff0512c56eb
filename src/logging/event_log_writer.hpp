// The Windows Event Log as a log destination, for the service, which has no console.
//
// An EventLogWriter takes the console's place in a logger: it receives each record as the plain
// console line (no colour, local RFC 3339 time to whole seconds) and reports that line as one
// entry whose type and id follow the record's level: warn gives a warning with id 2, error and
// above an error with id 3, everything else an information entry with id 1. Entries go through
// an EventReporter, the seam that tests replace; a failed report is ignored, since a full Event
// Log must not stop or flood the service. Thread-safe: reports are made one at a time.
//
// AttachEventLogSink opens the event source and replaces the content of a logger in place, so
// every holder of that logger writes to the Event Log from then on. The console writer is always
// dropped; the logger's extra writers (the log shipper) are kept or dropped as the caller says.
// The writer owns the source, which stays open while any logger still uses the writer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/error.hpp"
#include "logging/level.hpp"
#include "logging/logger.hpp"
#include "logging/writer.hpp"

namespace kelvarin::logging {

inline constexpr std::uint32_t kInfoEventId = 1;
inline constexpr std::uint32_t kWarningEventId = 2;
inline constexpr std::uint32_t kErrorEventId = 3;

// Receives the entries of an event source; implementations need not be thread-safe.
class EventReporter {
 public:
  virtual ~EventReporter() = default;
  virtual Status Error(std::uint32_t event_id, std::string_view message) = 0;
  virtual Status Info(std::uint32_t event_id, std::string_view message) = 0;
  virtual Status Warning(std::uint32_t event_id, std::string_view message) = 0;
};

class EventLogWriter final : public Writer {
 public:
  explicit EventLogWriter(std::unique_ptr<EventReporter> reporter);

  // A line without a level is reported as information.
  Status Write(std::string_view line) override;
  Status WriteLevel(Level level, std::string_view line) override;

 private:
  std::mutex mu_;
  const std::unique_ptr<EventReporter> reporter_;  // used under mu_ only
};

enum class ExtraWriterPolicy {
  kDrop,  // the Event Log alone
  kKeep,  // the Event Log, then the logger's extra writers as before
};

// An EventLogWriter for the event source `source` of the local machine. Fails with "open event
// log source "<source>": <cause>" when the source cannot be opened (always on systems other than
// Windows).
Result<std::shared_ptr<Writer>> OpenEventLogWriter(std::string_view source);

// Opens the event source `source` of the local machine and makes `logger` an Event Log logger
// with the level ParseLevel gives for `level`. Fails with "open event log source "<source>":
// <cause>" and leaves the logger untouched when the source cannot be opened (always on systems
// other than Windows).
Status AttachEventLogSink(Logger& logger, std::string_view source, std::string_view level,
                          ExtraWriterPolicy extra_writers);

// The same with the Event Log writer given, which cannot fail; options.console is ignored.
void AttachEventLogWriter(Logger& logger, std::shared_ptr<Writer> event_log, std::string_view level,
                          ExtraWriterPolicy extra_writers, LoggerOptions options = {});

}  // namespace kelvarin::logging

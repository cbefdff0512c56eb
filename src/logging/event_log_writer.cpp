/*
 * Reports log lines to the Windows Event Log and can put that destination in place of a logger's
 * console. A line passes through EventLogWriter, which serialises the calls, then through the
 * choice of entry type by level, and then through the reporter to the platform's event source.
 * Attaching opens the source first, builds a complete second logger around the writer and only
 * then replaces the content of the caller's logger.
 */
#include "logging/event_log_writer.hpp"

#include <utility>
#include <vector>

#include "base/strings.hpp"
#include "platform/event_log.hpp"

namespace kelvarin::logging {

namespace {

// Has no lock of its own and relies on EventLogWriter to make one call at a time.
class SourceReporter final : public EventReporter {
 public:
  explicit SourceReporter(platform::EventSource source) : source_(std::move(source)) {}

  Status Error(std::uint32_t event_id, std::string_view message) override {
    return source_.Report(platform::EventType::kError, event_id, message);
  }
  Status Info(std::uint32_t event_id, std::string_view message) override {
    return source_.Report(platform::EventType::kInformation, event_id, message);
  }
  Status Warning(std::uint32_t event_id, std::string_view message) override {
    return source_.Report(platform::EventType::kWarning, event_id, message);
  }

 private:
  const platform::EventSource source_;
};

// The switch lists its levels without a default, so a compiler that warns about unhandled
// enumerators can point out a new one. Until it is given a case, such a level is reported as
// information.
Status Report(EventReporter& reporter, Level level, std::string_view message) {
  switch (level) {
    case Level::kWarn:
      return reporter.Warning(kWarningEventId, message);
    case Level::kError:
    case Level::kFatal:
    case Level::kPanic:
      return reporter.Error(kErrorEventId, message);
    case Level::kTrace:
    case Level::kDebug:
    case Level::kInfo:
      break;
  }
  return reporter.Info(kInfoEventId, message);
}

}  // namespace

EventLogWriter::EventLogWriter(std::unique_ptr<EventReporter> reporter)
    : reporter_(std::move(reporter)) {}

Status EventLogWriter::Write(std::string_view line) { return WriteLevel(Level::kInfo, line); }

Status EventLogWriter::WriteLevel(Level level, std::string_view line) {
  // Held during the whole report, since a reporter need not be thread-safe; other threads that log
  // meanwhile wait here.
  const std::lock_guard lock(mu_);
  // A full or unavailable log loses the entry; reporting that on a console nobody reads, once
  // per record, would only cost time.
  static_cast<void>(Report(*reporter_, level, line));
  return OkStatus();
}

Result<std::shared_ptr<Writer>> OpenEventLogWriter(std::string_view source) {
  Result<platform::EventSource> opened = platform::EventSource::Open(source);
  if (!opened.ok()) {
    return Wrap("open event log source " + strings::Quote(source), opened.error());
  }
  return std::shared_ptr<Writer>(std::make_shared<EventLogWriter>(
      std::make_unique<SourceReporter>(std::move(opened).value())));
}

Status AttachEventLogSink(Logger& logger, std::string_view source, std::string_view level,
                          ExtraWriterPolicy extra_writers) {
  Result<std::shared_ptr<Writer>> writer = OpenEventLogWriter(source);
  if (!writer.ok()) return writer.error();
  AttachEventLogWriter(logger, std::move(*writer), level, extra_writers);
  return OkStatus();
}

void AttachEventLogWriter(Logger& logger, std::shared_ptr<Writer> event_log, std::string_view level,
                          ExtraWriterPolicy extra_writers, LoggerOptions options) {
  std::vector<std::shared_ptr<Writer>> kept;
  // The extra writers must be read before ReplaceWith puts new content in the logger. With kDrop
  // the list stays empty and the Event Log is the only destination.
  if (extra_writers == ExtraWriterPolicy::kKeep) kept = logger.ExtraWriters();
  options.console = std::move(event_log);
  const LoggerPtr replacement =
      Logger::New(level, /*no_color=*/true, std::move(kept), std::move(options));
  logger.ReplaceWith(*replacement);
}

}  // namespace kelvarin::logging

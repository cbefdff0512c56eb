/*
 * Turns a finished record into lines and hands them to the writers. Emit formats the console line
 * first and the JSON line after it, and sends both through Deliver, which reports an error status
 * or a standard exception and returns, so that the next writer still gets its turn.
 */
#include "logging/pipeline.hpp"

#include <exception>
#include <string>

#include "logging/json_format.hpp"

namespace kelvarin::logging {

namespace {

std::string FailureLine(std::string_view error_text) {
  std::string line = "logger: could not write event: ";
  line += error_text;
  line += '\n';
  return line;
}

// A throwing writer is a failing writer: it must not cost the others their record.
void Deliver(const Pipeline& pipeline, Writer* writer, Level level, std::string_view line) {
  if (writer == nullptr) return;
  try {
    const Status status = writer->WriteLevel(level, line);
    if (!status.ok()) pipeline.report_failure(FailureLine(status.error().Message()));
  } catch (const std::exception& e) {
    pipeline.report_failure(FailureLine(e.what()));
  }
}

}  // namespace

void Emit(const Pipeline& pipeline, Level level, std::span<const Field> fields,
          const std::source_location& where, std::string_view message) {
  // Read once, so the console and JSON lines of a record carry the same time.
  const std::string time = pipeline.local_offsets.Rfc3339(pipeline.now());
  const Record record{
      .level = level,
      .context = pipeline.context,
      .fields = fields,
      .caller_file = where.file_name(),
      .caller_line = where.line(),
      .time = time,
      .message = message,
  };
  Deliver(pipeline, pipeline.console.get(), level,
          FormatConsoleLine(record, pipeline.console_style));
  if (pipeline.extra_writers.empty()) return;
  // Encoded once and shared by the extra writers; with none, the encoding is skipped.
  const std::string json_line = EncodeJsonLine(record);
  for (const auto& writer : pipeline.extra_writers) {
    Deliver(pipeline, writer.get(), level, json_line);
  }
}

}  // namespace kelvarin::logging

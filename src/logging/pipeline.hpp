// What a logger does with a finished record: its level, context fields, console style and
// writers. A Pipeline is immutable once built and shared by pointer between a logger and the
// events it has opened, so replacing a logger's content never disturbs a record in flight.
// Emit may run on many threads at once; `now` and `report_failure` must allow that.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "logging/console_format.hpp"
#include "logging/field.hpp"
#include "logging/level.hpp"
#include "logging/writer.hpp"
#include "platform/local_time.hpp"

namespace kelvarin::logging {

struct Pipeline {
  Level level = Level::kInfo;
  bool discard = false;  // writes nothing at any level
  ConsoleStyle console_style;
  std::vector<Field> context;
  std::shared_ptr<Writer> console;                     // receives the console line
  std::vector<std::shared_ptr<Writer>> extra_writers;  // receive the JSON line, in this order
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::string_view)> report_failure;  // one line ending in '\n'
  platform::LocalOffsetCache local_offsets;

  bool Enabled(Level record_level) const { return !discard && record_level >= level; }
};

// Formats the record once per output kind and hands it to every writer in turn. A writer that
// fails is reported through report_failure and does not stop the others.
void Emit(const Pipeline& pipeline, Level level, std::span<const Field> fields,
          const std::source_location& where, std::string_view message);

}  // namespace kelvarin::logging

// Destinations of formatted log lines. A logger hands each writer one complete line per record
// in a single call, from any thread, so implementations must accept concurrent calls. Writers
// are shared by pointer between the loggers that use them.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "logging/level.hpp"

namespace kelvarin::logging {

class Writer {
 public:
  virtual ~Writer() = default;
  // One complete line, ending in '\n'. The line is only valid during the call.
  virtual Status Write(std::string_view line) = 0;
  // The entry the logger calls; writers that route by severity override it.
  virtual Status WriteLevel(Level /*level*/, std::string_view line) { return Write(line); }
};

// Writes lines to the process's standard error, one write per line.
std::shared_ptr<Writer> NewStderrWriter();

// Best effort: the line goes to standard error, failures are ignored.
void WriteToStderr(std::string_view line);

}  // namespace kelvarin::logging

// The structured logger every component writes through. A record at or above the logger's
// level becomes a human line on the console writer (standard error by default) and, when extra
// writers are given, one JSON line for each of them. Loggers are shared by pointer (LoggerPtr)
// between the components that use them; child loggers made by With add context fields and
// follow their parent: when the parent's level or writers are replaced (a service attaching the
// Event Log), its children write the new way too. All member functions are thread-safe,
// ReplaceWith included: a record already opened finishes with the content it was opened with.
// A record must be finished before the logger that opened it ends (records are built and written
// in one statement).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string_view>
#include <vector>

#include "logging/event.hpp"
#include "logging/field.hpp"
#include "logging/level.hpp"
#include "logging/writer.hpp"

namespace kelvarin::logging {

class Logger;
using LoggerPtr = std::shared_ptr<Logger>;

// Test seams; an empty member means the real one.
struct LoggerOptions {
  std::function<std::chrono::system_clock::time_point()> now{};  // default system_clock::now
  std::shared_ptr<Writer> console{};                             // default: standard error
  // Receives one line ending in '\n' when a writer fails; default: standard error.
  std::function<void(std::string_view)> report_failure{};
};

class Logger : public std::enable_shared_from_this<Logger> {
  struct Key {};  // restricts construction to the factories below

 public:
  // level: a configured name for ParseLevel. no_color: plain console lines. extra_writers
  // receive every record as one JSON line, after the console, in the given order.
  static LoggerPtr New(std::string_view level, bool no_color,
                       std::vector<std::shared_ptr<Writer>> extra_writers,
                       LoggerOptions options = {});
  // Logs nothing at any level; handy default for components and tests.
  static LoggerPtr Discard();

  [[nodiscard]] Event Trace(std::source_location where = std::source_location::current()) const;
  [[nodiscard]] Event Debug(std::source_location where = std::source_location::current()) const;
  [[nodiscard]] Event Info(std::source_location where = std::source_location::current()) const;
  [[nodiscard]] Event Warn(std::source_location where = std::source_location::current()) const;
  [[nodiscard]] Event Error(std::source_location where = std::source_location::current()) const;

  Level GetLevel() const;

  // The writers that receive the JSON line, in order (the console is not among them); for a
  // replacement logger that must keep delivering to them.
  std::vector<std::shared_ptr<Writer>> ExtraWriters() const;

  // A child with this logger's level and writers, now and after every later ReplaceWith of this
  // logger, whose records start with these fields (after this logger's own context).
  LoggerPtr With(FieldList fields) const;

  // Takes over the other logger's level, writers and context in place, so that everything
  // holding this object, and every child made from it, logs the new way from now on. For
  // loggers made by New or Discard; a child always follows its parent.
  void ReplaceWith(const Logger& other);

  Logger(Key, std::shared_ptr<const Pipeline> pipeline);
  Logger(Key, std::shared_ptr<const Logger> parent, std::vector<Field> context);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  Event Open(Level level, const std::source_location& where) const;
  std::shared_ptr<const Pipeline> Snapshot() const;
  // The pipeline records use now: for a child, the parent's with this child's context added,
  // made anew once the parent's has been replaced.
  const Pipeline* Current() const;
  const Pipeline* Derive(const Pipeline* parents) const;

  // Records read the current pipeline without a lock, since every thread that logs would queue
  // on one. A pipeline that is replaced stays alive until the logger ends, so a record opened
  // just before still has it; loggers are replaced rarely (a service attaching the Event Log, a
  // reloaded level), so what is kept stays small.
  const std::shared_ptr<const Logger> parent_;  // null for a logger made by New or Discard
  const std::vector<Field> context_;            // a child's own fields
  mutable std::mutex mu_;  // guards retained_ and the making of a child's pipeline
  mutable std::vector<std::shared_ptr<const Pipeline>> retained_;  // the last is current_
  mutable std::atomic<const Pipeline*> current_{nullptr};
  mutable std::atomic<const Pipeline*> parents_seen_{nullptr};  // what current_ was made from
};

}  // namespace kelvarin::logging

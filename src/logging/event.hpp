// One log record being built: fields are added in order, then Msg or Send writes it. An Event
// is opened by a Logger and owned by the code that logs; it is move-only, used by one thread
// and finished before that logger ends. An event whose level the logger filters is empty: every
// call on it does nothing, so a filtered record is never formatted. An event dropped without Msg
// or Send writes nothing.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "logging/field.hpp"
#include "logging/level.hpp"

namespace kelvarin::logging {

struct Pipeline;

class Event {
 public:
  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() = default;

  Event& Str(std::string_view key, std::string_view value);
  Event& Int(std::string_view key, std::int64_t value);
  Event& Bool(std::string_view key, bool value);
  Event& Strs(std::string_view key, std::vector<std::string> values);
  Event& Err(const kelvarin::Error& err);  // field "error" with the error's text

  // Finishes the record and writes it; afterwards the event is empty.
  void Msg(std::string_view message);
  void Send() { Msg({}); }

  bool Enabled() const { return pipeline_ != nullptr; }

 private:
  friend class Logger;
  Event() = default;  // empty
  Event(const Pipeline& pipeline, Level level, const std::source_location& where);

  Event& Add(Field field);

  const Pipeline* pipeline_ = nullptr;  // the opening logger's; null once written or filtered
  Level level_ = Level::kInfo;
  std::source_location where_;
  std::vector<Field> fields_;
};

}  // namespace kelvarin::logging

/*
 * Collects the fields of one log record and hands them to the pipeline once. The pipeline pointer
 * is also the on/off state: the typed adders and Msg test it through Enabled, and both Msg and a
 * move set it to null in the event they empty. Chained calls therefore still work on an empty
 * event and simply return it.
 */
#include "logging/event.hpp"

#include <utility>

#include "logging/pipeline.hpp"

namespace kelvarin::logging {

Event::Event(const Pipeline& pipeline, Level level, const std::source_location& where)
    : pipeline_(&pipeline), level_(level), where_(where) {}

// A moved-from event is empty, so the record is written once.
Event::Event(Event&& other) noexcept
    : pipeline_(std::exchange(other.pipeline_, nullptr)),
      level_(other.level_),
      where_(other.where_),
      fields_(std::move(other.fields_)) {}

// Fields that this event had already collected are discarded without being written.
Event& Event::operator=(Event&& other) noexcept {
  pipeline_ = std::exchange(other.pipeline_, nullptr);
  level_ = other.level_;
  where_ = other.where_;
  fields_ = std::move(other.fields_);
  return *this;
}

Event& Event::Add(Field field) {
  fields_.push_back(std::move(field));
  return *this;
}

Event& Event::Str(std::string_view key, std::string_view value) {
  return Enabled() ? Add(StrField(key, value)) : *this;
}

Event& Event::Int(std::string_view key, std::int64_t value) {
  return Enabled() ? Add(IntField(key, value)) : *this;
}

Event& Event::Bool(std::string_view key, bool value) {
  return Enabled() ? Add(BoolField(key, value)) : *this;
}

// The vector is a by-value parameter, so the caller builds it even when the event is empty; only
// the field is skipped.
Event& Event::Strs(std::string_view key, std::vector<std::string> values) {
  return Enabled() ? Add(StrsField(key, std::move(values))) : *this;
}

Event& Event::Err(const kelvarin::Error& err) {
  return Enabled() ? Add(StrField(kErrorKey, err.Message())) : *this;
}

void Event::Msg(std::string_view message) {
  if (!Enabled()) return;
  // Taken out first: a record is written once, however often Msg is called.
  const Pipeline* pipeline = std::exchange(pipeline_, nullptr);
  Emit(*pipeline, level_, fields_, where_, message);
  fields_.clear();
}

}  // namespace kelvarin::logging

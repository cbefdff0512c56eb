/*
 * Makes loggers and decides which pipeline a record uses. A logger from a factory holds its own
 * pipeline, while a child keeps its parent and derives a pipeline from the parent's, once more
 * whenever the parent's pointer has changed. Pipelines are appended to retained_ and not removed,
 * so the raw pointers handed to events stay valid as long as the logger lives.
 */
#include "logging/logger.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "logging/pipeline.hpp"

namespace kelvarin::logging {

namespace {

std::filesystem::path WorkingDirOrEmpty() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, so a logger can still be made when
  // the working directory cannot be read.
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return {};
  return dir;
}

std::vector<std::shared_ptr<Writer>> WithoutNulls(std::vector<std::shared_ptr<Writer>> writers) {
  std::erase(writers, nullptr);
  return writers;
}

}  // namespace

LoggerPtr Logger::New(std::string_view level, bool no_color,
                      std::vector<std::shared_ptr<Writer>> extra_writers, LoggerOptions options) {
  auto pipeline = std::make_shared<Pipeline>();
  pipeline->level = ParseLevel(level);
  pipeline->console_style = ConsoleStyle{.color = !no_color, .working_dir = WorkingDirOrEmpty()};
  pipeline->console = options.console ? std::move(options.console) : NewStderrWriter();
  pipeline->extra_writers = WithoutNulls(std::move(extra_writers));
  pipeline->now = std::move(options.now);
  if (!pipeline->now) pipeline->now = [] { return std::chrono::system_clock::now(); };
  pipeline->report_failure = std::move(options.report_failure);
  if (!pipeline->report_failure) pipeline->report_failure = WriteToStderr;
  return std::make_shared<Logger>(Key{}, std::move(pipeline));
}

LoggerPtr Logger::Discard() {
  auto pipeline = std::make_shared<Pipeline>();
  pipeline->level = Level::kPanic;
  pipeline->discard = true;
  return std::make_shared<Logger>(Key{}, std::move(pipeline));
}

// retained_ is declared before current_ and so is initialised first; swapping the two members
// would make back() read an unbuilt vector.
Logger::Logger(Key, std::shared_ptr<const Pipeline> pipeline)
    : retained_{std::move(pipeline)}, current_(retained_.back().get()) {}

Logger::Logger(Key, std::shared_ptr<const Logger> parent, std::vector<Field> context)
    : parent_(std::move(parent)), context_(std::move(context)) {
  Current();
}

// A grandchild asks its child, which asks the root, so a replacement at the root reaches each
// level on its next record.
const Pipeline* Logger::Current() const {
  if (!parent_) return current_.load(std::memory_order_acquire);
  const Pipeline* parents = parent_->Current();
  // Derive stores parents_seen_ last, so a thread that sees the match here also sees the pipeline
  // stored before it.
  if (parents_seen_.load(std::memory_order_acquire) == parents)
    return current_.load(std::memory_order_acquire);
  return Derive(parents);
}

const Pipeline* Logger::Derive(const Pipeline* parents) const {
  const std::lock_guard lock(mu_);
  // Checked again under the lock: another thread may have derived the same pipeline while this one
  // waited.
  if (parents_seen_.load(std::memory_order_relaxed) == parents)
    return current_.load(std::memory_order_relaxed);
  auto derived = std::make_shared<Pipeline>(*parents);
  derived->context.insert(derived->context.end(), context_.begin(), context_.end());
  const Pipeline* made = derived.get();
  retained_.push_back(std::move(derived));
  current_.store(made, std::memory_order_release);
  parents_seen_.store(parents, std::memory_order_release);
  return made;
}

std::shared_ptr<const Pipeline> Logger::Snapshot() const {
  // Must run before the lock is taken, because Derive locks the same non-recursive mutex.
  Current();
  const std::lock_guard lock(mu_);
  return retained_.back();
}

Event Logger::Open(Level level, const std::source_location& where) const {
  const Pipeline* pipeline = Current();
  if (!pipeline->Enabled(level)) return Event();
  return Event(*pipeline, level, where);
}

Event Logger::Trace(std::source_location where) const { return Open(Level::kTrace, where); }
Event Logger::Debug(std::source_location where) const { return Open(Level::kDebug, where); }
Event Logger::Info(std::source_location where) const { return Open(Level::kInfo, where); }
Event Logger::Warn(std::source_location where) const { return Open(Level::kWarn, where); }
Event Logger::Error(std::source_location where) const { return Open(Level::kError, where); }

Level Logger::GetLevel() const { return Snapshot()->level; }

std::vector<std::shared_ptr<Writer>> Logger::ExtraWriters() const {
  return Snapshot()->extra_writers;
}

LoggerPtr Logger::With(FieldList fields) const {
  return std::make_shared<Logger>(Key{}, shared_from_this(), std::move(fields).Fields());
}

void Logger::ReplaceWith(const Logger& other) {
  if (this == &other) return;
  // Taken before locking mu_, so two loggers' mutexes are not held together and crossed
  // replacements cannot deadlock.
  std::shared_ptr<const Pipeline> replacement = other.Snapshot();
  const std::lock_guard lock(mu_);
  current_.store(replacement.get(), std::memory_order_release);
  retained_.push_back(std::move(replacement));
}

}  // namespace kelvarin::logging

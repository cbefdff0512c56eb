/*
 * Collects log lines in memory and gives them back as parsed JSON. MakeTestLogger hands the same
 * MemoryLog to the logger and to the test, so what the logger writes can be read back through
 * `log`.
 */
#include "support/memory_log.hpp"

namespace kelvarin::testing {

namespace {

class DropWriter final : public logging::Writer {
 public:
  Status Write(std::string_view) override { return {}; }
};

}  // namespace

Status MemoryLog::Write(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
  return {};
}

std::vector<nlohmann::json> MemoryLog::Records() const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> records;
  // Parsed anew on each call; a line that is not valid JSON makes parse throw.
  for (const auto& line : lines_) records.push_back(nlohmann::json::parse(line));
  return records;
}

std::vector<nlohmann::json> MemoryLog::WithMessage(std::string_view message) const {
  std::vector<nlohmann::json> matching;
  // Records takes the lock and returns copies, so this method must not lock the mutex itself.
  for (auto& record : Records()) {
    if (record.value("message", "") == message) matching.push_back(std::move(record));
  }
  return matching;
}

TestLogger MakeTestLogger(std::string_view level) {
  auto log = std::make_shared<MemoryLog>();
  logging::LoggerOptions options;
  options.console = std::make_shared<DropWriter>();
  return TestLogger{log, logging::Logger::New(level, true, {log}, options)};
}

}  // namespace kelvarin::testing

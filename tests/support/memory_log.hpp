// A logger for tests whose JSON lines are kept in memory and whose console output is dropped.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/logger.hpp"

namespace kelvarin::testing {

class MemoryLog final : public logging::Writer {
 public:
  Status Write(std::string_view line) override;

  std::vector<nlohmann::json> Records() const;
  // Records whose message equals `message`.
  std::vector<nlohmann::json> WithMessage(std::string_view message) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct TestLogger {
  std::shared_ptr<MemoryLog> log;
  logging::LoggerPtr logger;
};

TestLogger MakeTestLogger(std::string_view level = "debug");

}  // namespace kelvarin::testing

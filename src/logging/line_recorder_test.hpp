// A writer for tests that keeps every line it is given and, when `failure` is not empty, fails
// every call with it. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/writer.hpp"

namespace kelvarin::logging {

class LineRecorder final : public Writer {
 public:
  explicit LineRecorder(std::string failure = {}) : failure_(std::move(failure)) {}

  Status Write(std::string_view line) override {
    const std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    if (!failure_.empty()) return kelvarin::Error(failure_);
    return OkStatus();
  }

  std::vector<std::string> Lines() const {
    const std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  const std::string failure_;
};

}  // namespace kelvarin::logging

// A writer for tests that keeps every line it is given. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/writer.hpp"

namespace kelvarin::logging {

class LineRecorder final : public Writer {
 public:
  Status Write(std::string_view line) override {
    const std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    return OkStatus();
  }

  std::vector<std::string> Lines() const {
    const std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace kelvarin::logging

// A byte-counting progress display for long copies and downloads: a label, the bytes done and,
// once known, the total; a spinner while the total is unknown. Redrawn at most every 65 ms on
// its stream (standard error by default); Finish draws the position reached and ends the line.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "base/error.hpp"

namespace kelvarin {

class ProgressBar {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  ProgressBar(std::optional<std::uint64_t> total, std::string label);
  // For tests: where to draw and what time it is.
  ProgressBar(std::optional<std::uint64_t> total, std::string label, std::ostream& out, Now now);

  void SetTotal(std::uint64_t total);
  Status SetPosition(std::uint64_t position);
  Status Add(std::uint64_t count);
  Status Finish();

 private:
  void DrawLocked(bool force);
  std::string LineLocked() const;

  std::mutex mutex_;
  std::optional<std::uint64_t> total_;
  std::string label_;
  std::ostream& out_;
  Now now_;
  std::uint64_t position_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_draw_;
  unsigned spinner_ = 0;
  bool finished_ = false;
};

// Human-readable byte counts: "1023 B", "1.5 KB", "1.0 MB".
std::string FormatBytes(std::int64_t bytes);

}  // namespace kelvarin

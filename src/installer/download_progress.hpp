// The download's progress callback: moves the console bar to the bytes received, at most once
// per interval (the first report always), and sets the bar's total once the answer declares a
// length. Finish draws the last report, however soon it came, and ends the bar's line. Called by
// the HTTP client, one call at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.hpp"
#include "base/progress_bar.hpp"
#include "logging/logger.hpp"

namespace kelvarin::installer {

class DownloadProgress {
 public:
  static constexpr auto kInterval = std::chrono::milliseconds(200);

  DownloadProgress(ProgressBar& bar, const Clock& clock, const logging::Logger& logger)
      : bar_(bar), clock_(clock), logger_(logger) {}

  void Update(std::uint64_t done, std::optional<std::uint64_t> total);
  // The bar's final line, with the bytes of the last report.
  void Finish();

 private:
  void Draw();

  ProgressBar& bar_;
  const Clock& clock_;
  const logging::Logger& logger_;
  std::optional<Clock::TimePoint> last_;
  std::optional<std::uint64_t> total_;
  std::uint64_t done_ = 0;
};

}  // namespace kelvarin::installer

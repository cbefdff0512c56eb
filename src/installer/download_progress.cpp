#include "installer/download_progress.hpp"

namespace kelvarin::installer {

void DownloadProgress::Update(std::uint64_t done, std::optional<std::uint64_t> total) {
  const Clock::TimePoint now = clock_.Now();
  if (last_ && now - *last_ < kInterval) return;
  last_ = now;
  if (total && *total > 0 && total != total_) {
    bar_.SetTotal(*total);
    total_ = total;
  }
  if (Status moved = bar_.SetPosition(done); !moved.ok())
    logger_.Error().Err(moved.error()).Msg("failed to update progress bar");
}

}  // namespace kelvarin::installer

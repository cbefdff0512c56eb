/*
 * Limits how often the bar is redrawn by comparing the clock with the last draw made by Update;
 * errors of the bar are logged and not passed on.
 */
#include "installer/download_progress.hpp"

namespace kelvarin::installer {

void DownloadProgress::Update(std::uint64_t done, std::optional<std::uint64_t> total) {
  // Kept even when too soon to draw: Finish shows it.
  done_ = done;
  // An absent, zero or unchanged total leaves the bar as it is.
  if (total && *total > 0 && total != total_) {
    bar_.SetTotal(*total);
    total_ = total;
  }
  const Clock::TimePoint now = clock_.Now();
  // 199 ms after the last draw returns here; 200 ms draws.
  if (last_ && now - *last_ < kInterval) return;
  last_ = now;
  Draw();
}

void DownloadProgress::Finish() {
  Draw();
  if (Status finished = bar_.Finish(); !finished.ok())
    logger_.Error().Err(finished.error()).Msg("failed to finish progress bar");
}

void DownloadProgress::Draw() {
  if (Status moved = bar_.SetPosition(done_); !moved.ok())
    logger_.Error().Err(moved.error()).Msg("failed to update progress bar");
}

}  // namespace kelvarin::installer

/*
 * Draws a progress line that overwrites itself on a stream, and formats byte counts. The public
 * methods take the mutex, change the state and then call the helpers ending in Locked, which must
 * not lock again because std::mutex is not recursive. Once Finish has run, further updates return
 * an error.
 */
#include "base/progress_bar.hpp"

#include <cstdio>
#include <iostream>

namespace kelvarin {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(65);
constexpr char kSpinner[] = "|/-\\";
constexpr int kBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(std::optional<std::uint64_t> total, std::string label)
    : ProgressBar(total, std::move(label), std::cerr,
                  [] { return std::chrono::steady_clock::now(); }) {}

// The stream is held by reference, so it must outlive the bar.
ProgressBar::ProgressBar(std::optional<std::uint64_t> total, std::string label, std::ostream& out,
                         Now now)
    : total_(total), label_(std::move(label)), out_(out), now_(std::move(now)) {}

void ProgressBar::SetTotal(std::uint64_t total) {
  std::lock_guard lock(mutex_);
  // Nothing is drawn here; the new total shows at the next draw.
  total_ = total;
}

Status ProgressBar::SetPosition(std::uint64_t position) {
  std::lock_guard lock(mutex_);
  if (finished_) return Error("progress bar already finished");
  // The position is stored even when the draw is skipped, so a later draw catches up.
  position_ = position;
  DrawLocked(false);
  return {};
}

Status ProgressBar::Add(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  if (finished_) return Error("progress bar already finished");
  position_ += count;
  DrawLocked(false);
  return {};
}

Status ProgressBar::Finish() {
  std::lock_guard lock(mutex_);
  if (finished_) return Error("progress bar already finished");
  // The last line shows what was really done: a copy cut short must not read as complete.
  DrawLocked(true);
  out_ << '\n' << std::flush;
  finished_ = true;
  return {};
}

void ProgressBar::DrawLocked(bool force) {
  const auto now = now_();
  // last_draw_ is empty until the first draw, so the first update gets through at once.
  if (!force && last_draw_ && now - *last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  ++spinner_;
  out_ << '\r' << LineLocked() << std::flush;
}

std::string ProgressBar::LineLocked() const {
  const std::string done = FormatBytes(static_cast<std::int64_t>(position_));
  // A total of 0 takes the spinner too, which keeps the division below from dividing by zero.
  if (!total_ || *total_ == 0) {
    return label_ + " " + kSpinner[spinner_ % 4] + " " + done;
  }
  // Capping at 1.0 keeps filled within kBarWidth, so the count of blanks cannot go negative when
  // more bytes arrive than announced.
  const double fraction =
      std::min(1.0, static_cast<double>(position_) / static_cast<double>(*total_));
  const int filled = static_cast<int>(fraction * kBarWidth);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  return label_ + " " + percent + " [" + std::string(filled, '=') +
         std::string(kBarWidth - filled, ' ') + "] " + done + " / " +
         FormatBytes(static_cast<std::int64_t>(*total_));
}

std::string FormatBytes(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  int divisions = 0;
  // The integer quotient picks the unit while value keeps the fraction: 1536 needs one division
  // and prints as 1.5 KB.
  std::int64_t quotient = bytes;
  while (quotient >= 1024) {
    quotient /= 1024;
    value /= 1024;
    ++divisions;
  }
  char text[32];
  // An int64 allows at most six divisions, so the index stays within the six letters.
  std::snprintf(text, sizeof text, "%.1f %cB", value, "KMGTPE"[divisions - 1]);
  return text;
}

}  // namespace kelvarin

/*
 * Two events each set their own flag and then try the write, so whichever comes second finds both
 * flags set and writes the health marker.
 */
#include "daemon/health_signal.hpp"

namespace kelvarin::daemon {

HealthSignal::HealthSignal(std::shared_ptr<footprint::Footprint> footprint,
                           selfupdate::HealthMark mark, LoggerSource logger)
    : marker_(std::move(footprint)), mark_(std::move(mark)), logger_(std::move(logger)) {}

void HealthSignal::StagesStarted() {
  started_.store(true);
  WriteOnceBothHappened();
}

void HealthSignal::BackendReached() {
  reached_.store(true);
  WriteOnceBothHappened();
}

void HealthSignal::WriteOnceBothHappened() {
  // The exchange must stay last: placed earlier, the first event would use up the single write
  // before the other had happened. When both events arrive together, it lets just one caller
  // through.
  if (!started_.load() || !reached_.load() || written_.exchange(true)) return;
  if (Status written = marker_.Write(mark_); !written.ok()) {
    logger_()->Warn().Err(written.error()).Msg("health marker could not be written");
    return;
  }
  logger_()->Debug().Msg("health marker written");
}

}  // namespace kelvarin::daemon

// Durations as people read them in log fields: "1m5.2s", "350ms", "2h0m0s", "0s" (the largest
// unit first, trailing zeros of the fraction dropped). Pure function, thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace kelvarin {

std::string DurationText(std::chrono::nanoseconds duration);

}  // namespace kelvarin

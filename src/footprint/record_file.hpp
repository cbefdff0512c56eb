// The small state files the agent keeps in its home between processes (a restart ordered by the
// backend, an update waiting to prove itself): read whole, only when they are the agent's own, and
// never beyond a bound no genuine record comes near.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "footprint/footprint.hpp"

namespace kelvarin::footprint {

// The record's text; nothing when there is no file at `path`.
Result<std::optional<std::string>> ReadRecordFile(Footprint& footprint, const std::string& path,
                                                  std::uint64_t max_bytes);

}  // namespace kelvarin::footprint

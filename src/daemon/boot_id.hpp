// The boot id: a fresh identity for each daemon instance, sent with every backend request so
// the backend can tell that a restart or update has completed. Pure functions, thread-safe as
// long as the random source is.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/error.hpp"

namespace kelvarin::daemon {

// Fills the buffer with cryptographically secure random bytes.
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;

// 32 lower-case hexadecimal digits made from 16 random bytes, high nibble first. A failing
// source gives "mint boot-id: <cause>".
Result<std::string> MintBootID(const RandomSource& random);

}  // namespace kelvarin::daemon

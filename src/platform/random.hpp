// The operating system's cryptographically secure random source. Thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace kelvarin::platform {

Status SecureRandomBytes(std::span<std::uint8_t> buffer);

}  // namespace kelvarin::platform

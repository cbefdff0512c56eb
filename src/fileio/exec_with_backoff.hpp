// Waiting until something holds: the condition is tried every 500 ms until it succeeds or the
// time limit passes (the limit is checked before each attempt, so the last one runs to its end).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "logging/logger.hpp"

namespace kelvarin::fileio {

Status ExecWithBackoff(const std::function<Status()>& condition, std::chrono::nanoseconds limit,
                       const std::string& description, const logging::Logger& logger, Clock& clock);

}  // namespace kelvarin::fileio

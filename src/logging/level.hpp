// Severity levels of log records and their names: the lower-case names of the JSON records and
// the three-letter tags of console lines. Pure functions, thread-safe.
#pragma once

#include <string_view>

namespace kelvarin::logging {

// Lowest first. kPanic sits above kFatal and is never used by the agent's own records.
enum class Level { kTrace, kDebug, kInfo, kWarn, kError, kFatal, kPanic };

// The configured level name, case-insensitive. Only debug, info, warn, error and critical
// (as fatal) are recognised; anything else, "trace" and "warning" included, means info.
Level ParseLevel(std::string_view name);

// "trace", "debug", "info", "warn", "error", "fatal", "panic".
std::string_view LevelName(Level level);

// "TRC", "DBG", "INF", "WRN", "ERR", "FTL", "PNC".
std::string_view LevelTag(Level level);

}  // namespace kelvarin::logging

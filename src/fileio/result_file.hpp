// Result files: each catalog run that produced results is stored as one JSON file named
// "<host>_<unix nanoseconds>_<8 hex digits>.json" in the output directory, falling back to the
// temporary directory. Plain functions without state; safe to call from several threads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "logging/logger.hpp"
#include "models/records.hpp"
#include "platform/file.hpp"

namespace kelvarin::fileio {

// Lower case; every run of characters other than a-z and 0-9 becomes one "_"; no "_" at the ends.
std::string NormalizeHostname(std::string_view name);
Result<std::string> GetHostname();
// A new name for a file written at `now`.
Result<std::string> GenerateFilename(std::chrono::system_clock::time_point now);
// The name GenerateFilename makes from a host name, a time and four random bytes.
std::string FormatFilename(std::string_view host, std::chrono::system_clock::time_point time,
                           const std::array<std::uint8_t, 4>& random);
// Opens `file_name` in `output_dir` (created if missing) or, failing that, a new uniquely named
// file in the temporary directory.
Result<platform::File> CreateOutputFile(const std::string& file_name, const std::string& output_dir,
                                        const logging::Logger& logger);
// Writes the batch, named for `now`, and returns the full path of the file.
Result<std::string> WriteQueryResultsToFile(const models::QueryResultBatch& batch,
                                            const logging::Logger& logger,
                                            const std::string& output_dir,
                                            std::chrono::system_clock::time_point now);

}  // namespace kelvarin::fileio

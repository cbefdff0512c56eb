// The environment file (collector.env): KEY=value lines holding the device token and every
// setting of a registered device. Reading is lenient (comments, blanks, quotes around values);
// writing is strict: sorted lines, no quoting, each ending in CRLF, no line break inside one. Pure
// functions except LoadEnvFile, which changes the process environment (main thread, start-up only).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvarin::config {

using EnvPairs = std::map<std::string, std::string>;

// A missing file fails with platform::kErrNotFound.
Result<EnvPairs> ReadEnvFile(const std::string& path);
// A missing file gives no pairs and no error.
Result<EnvPairs> ParseEnvFile(const std::string& path);
EnvPairs ParseEnvText(std::string_view text);
// Puts every pair of the file into the process environment.
Status LoadEnvFile(const std::string& path);
Status SetEnvPairs(const EnvPairs& pairs);
// A line break or NUL inside an entry would add lines of its own to the file, which every later
// start loads: such an entry is refused.
Status CheckEnvEntry(std::string_view key, std::string_view value);
// Sorted by whole line ("KEY=value"), each ending in CRLF.
Result<std::string> FormatEnvLines(std::vector<std::string> lines);
// In key order, each line ending in CRLF.
Result<std::string> FormatEnvPairs(const EnvPairs& pairs);

}  // namespace kelvarin::config

// The environment file (collector.env): KEY=value lines holding the device token and every
// setting of a registered device. Reading is lenient (comments, blanks, quotes around values);
// writing is strict: sorted lines, no quoting, each ending in CRLF. Pure functions except
// LoadEnvFile, which changes the process environment (main thread, start-up only).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvarin::config {

using EnvPairs = std::map<std::string, std::string>;

// A missing file gives no pairs and no error.
Result<EnvPairs> ParseEnvFile(const std::string& path);
EnvPairs ParseEnvText(std::string_view text);
// Puts every pair of the file into the process environment.
Status LoadEnvFile(const std::string& path);
// Sorted by whole line, each ending in CRLF.
std::string FormatEnvLines(std::vector<std::string> lines);
// In key order, each line ending in CRLF.
std::string FormatEnvPairs(const EnvPairs& pairs);

}  // namespace kelvarin::config

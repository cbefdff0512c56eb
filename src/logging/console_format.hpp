// The human-readable console line of a record: time, level tag, caller and " >", message, then
// the fields as name=value sorted by name with the error first, and a line feed. With colour
// the parts carry ANSI escape codes. Pure functions, thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "logging/record.hpp"

namespace kelvarin::logging {

struct ConsoleStyle {
  bool color = false;
  // Caller paths are shown relative to this folder where possible; empty keeps them as they are.
  std::filesystem::path working_dir{};
};

std::string FormatConsoleLine(const Record& record, const ConsoleStyle& style);

// A text value as the console shows it: bare when it is printable ASCII (or empty) without
// blanks, quotes or backslashes, otherwise double-quoted with escapes.
std::string ConsoleText(std::string_view text);

}  // namespace kelvarin::logging

// One finished log record as the formatters see it. A Record only views data owned by the code
// that emits it and is valid for the duration of that call; it is never stored or shared.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "logging/field.hpp"
#include "logging/level.hpp"

namespace kelvarin::logging {

struct Record {
  Level level = Level::kInfo;
  std::span<const Field> context{};  // the logger's own fields, written first
  std::span<const Field> fields{};   // the record's fields, in the order they were added
  std::string_view caller_file{};
  std::uint_least32_t caller_line = 0;
  std::string_view time{};     // RFC 3339, whole seconds, local offset
  std::string_view message{};  // may be empty
};

}  // namespace kelvarin::logging

// The JSON-line encoding of a record, as extra writers (the log shipper) receive it:
// level, the fields in order, caller, time, then message when there is one, and a line feed.
// Pure function, thread-safe.
#pragma once

#include <string>

#include "logging/record.hpp"

namespace kelvarin::logging {

std::string EncodeJsonLine(const Record& record);

}  // namespace kelvarin::logging

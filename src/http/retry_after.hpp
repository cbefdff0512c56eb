// The `Retry-After` header of a 429 or 503 answer: either a number of seconds or an HTTP date
// (the preferred form and the two obsolete ones every recipient must still read).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kelvarin::http {

// How long the server asked to wait, counted from `now`; zero for a date already past, nothing
// for a value that is neither form. Very large values saturate rather than wrap.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

}  // namespace kelvarin::http

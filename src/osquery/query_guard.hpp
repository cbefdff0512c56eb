// The read-only guard applied to every query before osquery sees it, and the operating-system
// filter of catalog queries. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/records.hpp"

namespace kelvarin::osquery {

Status ValidateQuery(std::string_view sql);

// The operating system this build runs queries for ("windows" for the shipped product).
std::string_view CurrentOS();

// True when some AllowedOS entry names the current operating system, ignoring case.
bool IsQueryAllowedOnOS(const models::QueryConfig& query, std::string_view os);

// Trimmed, with every inner run of white space collapsed to one blank.
std::string NormalizeSQL(std::string_view sql);

}  // namespace kelvarin::osquery

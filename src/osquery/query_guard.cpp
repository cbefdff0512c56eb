#include "osquery/query_guard.hpp"

#include <array>
#include <optional>
#include <span>

#include "base/strings.hpp"
#include "platform/environment.hpp"

namespace kelvarin::osquery {

namespace {

constexpr std::array<std::string_view, 12> kBlockedKeywords = {
    "INSERT", "UPDATE", "DELETE", "DROP",   "ALTER",   "CREATE",
    "ATTACH", "DETACH", ".load",  ".shell", ".system", "PRAGMA"};
constexpr std::array<std::string_view, 3> kBlockedTables = {"curl", "carves", "yara"};

// The entry of `list`, in list order, whose upper case occurs in `upper_sql`.
std::optional<std::string_view> FirstHit(std::string_view upper_sql,
                                         std::span<const std::string_view> list) {
  for (const std::string_view entry : list) {
    if (upper_sql.find(strings::ToUpperForAsciiMatch(entry)) != std::string_view::npos)
      return entry;
  }
  return std::nullopt;
}

}  // namespace

Status ValidateQuery(std::string_view sql) {
  const std::string upper = strings::ToUpperForAsciiMatch(strings::TrimSpace(sql));
  if (!upper.starts_with("SELECT")) return Error("only SELECT queries are allowed");
  if (auto keyword = FirstHit(upper, kBlockedKeywords)) {
    return Error("blocked keyword in query: " + std::string(*keyword));
  }
  if (auto table = FirstHit(upper, kBlockedTables)) {
    return Error("blocked table in query: " + std::string(*table));
  }
  return {};
}

std::string_view CurrentOS() { return platform::OperatingSystemName(); }

bool IsQueryAllowedOnOS(const models::QueryConfig& query, std::string_view os) {
  for (const std::string& entry : query.AllowedOS) {
    if (strings::EqualFoldAscii(entry, os)) return true;
  }
  return false;
}

std::string NormalizeSQL(std::string_view sql) { return strings::Join(strings::Fields(sql), " "); }

}  // namespace kelvarin::osquery

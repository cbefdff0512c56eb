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

// Index just past the literal, quoted identifier or comment that starts at `at`, or `at` when
// none starts there. An unterminated one runs to the end of the text.
std::size_t SkipQuotedOrComment(std::string_view sql, std::size_t at) {
  const auto past = [&](std::string_view closing, std::size_t from) {
    const std::size_t end = sql.find(closing, from);
    return end == std::string_view::npos ? sql.size() : end + closing.size();
  };
  switch (sql[at]) {
    case '\'':
    case '"':
    case '`':
      // A doubled quote inside is read as closing and reopening, which comes to the same.
      return past(sql.substr(at, 1), at + 1);
    case '[':
      return past("]", at + 1);
    case '-':
      return sql.substr(at).starts_with("--") ? past("\n", at + 2) : at;
    case '/':
      return sql.substr(at).starts_with("/*") ? past("*/", at + 2) : at;
    default:
      return at;
  }
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A shell that runs every statement of its argument would run a second one; only blanks and
// comments may follow a semicolon.
bool HoldsSecondStatement(std::string_view sql) {
  bool ended = false;
  for (std::size_t at = 0; at < sql.size();) {
    if (const std::size_t skipped = SkipQuotedOrComment(sql, at); skipped != at) {
      const char opening = sql[at];
      if (ended && opening != '-' && opening != '/') return true;
      at = skipped;
      continue;
    }
    if (ended && !IsBlank(sql[at])) return true;
    if (sql[at] == ';') ended = true;
    ++at;
  }
  return false;
}

// A line starting with a dot is a command to the osquery shell, not SQL.
std::optional<std::string_view> ShellCommandLine(std::string_view sql) {
  for (const std::string_view line : strings::Split(sql, '\n')) {
    std::size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first < line.size() && line[first] == '.') return line.substr(first);
  }
  return std::nullopt;
}

}  // namespace

Status ValidateQuery(std::string_view sql) {
  // The child would receive the text cut at the NUL, which is another query.
  if (sql.find('\0') != std::string_view::npos) return Error("NUL character in query");
  const std::string upper = strings::ToUpperForAsciiMatch(strings::TrimSpace(sql));
  if (!upper.starts_with("SELECT")) return Error("only SELECT queries are allowed");
  if (auto keyword = FirstHit(upper, kBlockedKeywords)) {
    return Error("blocked keyword in query: " + std::string(*keyword));
  }
  if (auto table = FirstHit(upper, kBlockedTables)) {
    return Error("blocked table in query: " + std::string(*table));
  }
  if (HoldsSecondStatement(sql)) return Error("only one statement is allowed in a query");
  if (auto command = ShellCommandLine(sql)) {
    return Error("shell command in query: " + std::string(strings::Fields(*command).front()));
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

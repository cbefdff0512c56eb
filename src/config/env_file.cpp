/*
 * Converts between KEY=value text and a map sorted by key, and puts such a map into the process
 * environment. Loading goes from LoadEnvFile through ParseEnvFile and ReadEnvFile to ParseEnvText,
 * then on to SetEnvPairs. Both formatters pass each entry through CheckEnvEntry before adding it,
 * and the first refusal discards the text built so far.
 */
#include "config/env_file.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::config {

namespace {

constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Quotes are not matched in pairs: any run of either kind goes from both ends, so '"both"'' gives
// both and a lone quote gives an empty value.
std::string_view TrimQuotes(std::string_view value) {
  const auto is_quote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
  return value;
}

// Splits at the first '=', so the value a=b=c stays whole. Spaces go before quotes do, which keeps
// the spaces inside quotes. A repeated key takes its last value, and an empty key is kept here for
// SetEnvPairs to refuse.
void ReadLine(std::string_view line, EnvPairs& pairs) {
  const std::string_view trimmed = strings::TrimSpace(line);
  if (trimmed.empty() || trimmed.front() == '#') return;
  const std::size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = strings::TrimSpace(trimmed.substr(0, equals));
  const std::string_view value = TrimQuotes(strings::TrimSpace(trimmed.substr(equals + 1)));
  pairs.insert_or_assign(std::string(key), std::string(value));
}

// Each line with its line feed, which must fit the line limit.
Status CheckLineLengths(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t length = (feed == std::string_view::npos ? text.size() : feed + 1) - start;
    // The line feed counts: 65535 bytes and a feed just fit.
    if (length > kMaxLineBytes) return Error("token too long");
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return {};
}

}  // namespace

EnvPairs ParseEnvText(std::string_view text) {
  EnvPairs pairs;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) feed = text.size();
    std::string_view line = text.substr(start, feed - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ReadLine(line, pairs);
    // Without a final line feed this steps one past the end, which ends the loop.
    start = feed + 1;
  }
  return pairs;
}

Result<EnvPairs> ReadEnvFile(const std::string& path) {
  Result<platform::File> file = platform::File::OpenRead(path);
  if (!file.ok()) return Wrap("failed to open env file", file.error());
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    Result<std::size_t> n = file->Read(buffer);
    if (!n.ok()) return Wrap("error reading env file", n.error());
    if (*n == 0) break;
    text.append(buffer, *n);
  }
  if (Status lengths = CheckLineLengths(text); !lengths.ok())
    return Wrap("error reading env file", lengths.error());
  return ParseEnvText(text);
}

Result<EnvPairs> ParseEnvFile(const std::string& path) {
  Result<EnvPairs> pairs = ReadEnvFile(path);
  if (!pairs.ok() && Is(pairs.error(), platform::kErrNotFound)) return EnvPairs{};
  return pairs;
}

Status LoadEnvFile(const std::string& path) {
  Result<EnvPairs> pairs = ParseEnvFile(path);
  if (!pairs.ok()) return pairs.error();
  return SetEnvPairs(*pairs);
}

Status SetEnvPairs(const EnvPairs& pairs) {
  for (const auto& [key, value] : pairs) {
    // An empty key sorts first in the map, so it is refused before any variable has been set.
    if (key.empty())
      return Error("failed to set environment variable " + key + ": invalid argument");
    if (Status set = platform::SetEnv(key, value); !set.ok()) {
      return Wrap("failed to set environment variable " + key, set.error());
    }
  }
  return {};
}

Status CheckEnvEntry(std::string_view key, std::string_view value) {
  // The explicit length keeps the NUL in the set; without it the view would end before that byte.
  constexpr std::string_view kLineBreaksAndNul("\r\n\0", 3);
  if (key.find_first_of(kLineBreaksAndNul) != std::string_view::npos)
    return Error("invalid env file key " + strings::Quote(key) + ": it holds CR, LF or NUL");
  if (value.find_first_of(kLineBreaksAndNul) != std::string_view::npos)
    return Error("invalid env file value for " + std::string(key) + ": it holds CR, LF or NUL");
  return {};
}

Result<std::string> FormatEnvLines(std::vector<std::string> lines) {
  // Whole-line order can differ from key order: '1' sorts before '=', so A1=x comes before A=x
  // here but after it in FormatEnvPairs.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) {
    // A line without '=' is checked whole as a key, with an empty value.
    const std::size_t equals = std::min(line.find('='), line.size());
    if (Status valid = CheckEnvEntry(std::string_view(line).substr(0, equals),
                                     std::string_view(line).substr(equals));
        !valid.ok())
      return valid.error();
    text += line + "\r\n";
  }
  return text;
}

Result<std::string> FormatEnvPairs(const EnvPairs& pairs) {
  std::string text;
  for (const auto& [key, value] : pairs) {  // the map is in key order
    if (Status valid = CheckEnvEntry(key, value); !valid.ok()) return valid.error();
    text += key + "=" + value + "\r\n";
  }
  return text;
}

}  // namespace kelvarin::config

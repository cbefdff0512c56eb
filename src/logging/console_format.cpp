/*
 * Turns a log record into one line of console text. FormatConsoleLine builds the line from left to
 * right in a single string, and AppendPainted adds the colour sequences only when the style asks
 * for them. Context and record fields are merged into one sorted list of pointers, and each value
 * is turned into text according to its type. Nothing is kept between calls.
 */
#include "logging/console_format.hpp"

#include <algorithm>
#include <exception>
#include <variant>
#include <vector>

#include "base/json_writer.hpp"
#include "base/strings.hpp"

namespace kelvarin::logging {

namespace {

// Terminal escape sequences. A colour or bold stays on until kReset, so painted text has to end
// with it.
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kDarkGrey = "\x1b[90m";

std::string_view LevelColor(Level level) {
  switch (level) {
    case Level::kTrace:
      return "\x1b[35m";
    case Level::kDebug:
      return "\x1b[34m";
    case Level::kInfo:
      return "\x1b[32m";
    case Level::kWarn:
      return "\x1b[33m";
    case Level::kError:
      return kRed;
    case Level::kFatal:
    case Level::kPanic:
      return "\x1b[1;31m";
  }
  // A level without a colour of its own is shown in the terminal's default look.
  return kReset;
}

void AppendPainted(std::string& out, const ConsoleStyle& style, std::string_view color,
                   std::string_view text) {
  if (!style.color) {
    out += text;
    return;
  }
  out += color;
  out += text;
  out += kReset;
}

// Visible ASCII without the quote and the backslash. The space is excluded so that a bare value is
// one word. Bytes above 127 fail one of the two comparisons whether char is signed or not.
bool IsBareChar(char c) { return c > ' ' && c <= '~' && c != '"' && c != '\\'; }

// One overload for each kind of value a field can hold; a new kind in FieldValue needs its own
// here. Lists are written as JSON arrays.
std::string ValueText(const std::string& value) { return ConsoleText(value); }
std::string ValueText(std::int64_t value) { return std::to_string(value); }
std::string ValueText(bool value) { return value ? "true" : "false"; }
std::string ValueText(const std::vector<std::string>& values) {
  json::JsonWriter writer;
  writer.StringArray(values);
  return writer.Take();
}

std::string FieldValueText(const FieldValue& value) {
  return std::visit([](const auto& typed) { return ValueText(typed); }, value);
}

// Compilers record the path they were given; relative to the working directory it is shorter
// to read. Paths of another kind (another drive, a relative path) are shown as recorded.
std::string DisplayPath(std::string_view file, const std::filesystem::path& working_dir) {
  // A recorded path without a root (the usual build-relative one) is never made relative to the
  // working directory, which always has one; this spares every record the path parsing.
  const bool rooted =
      !file.empty() && (file[0] == '/' || file[0] == '\\' || (file.size() > 1 && file[1] == ':'));
  if (working_dir.empty() || !rooted) return std::string(file);
  try {
    // Works on the text alone, without touching the disk. A file outside the working directory
    // gets a path with "..": /a/b/x.cpp seen from /a/c becomes ../b/x.cpp.
    const std::filesystem::path relative =
        std::filesystem::path(file).lexically_relative(working_dir);
    if (!relative.empty()) return relative.string();
  } catch (const std::exception&) {
    // A name the path type cannot convert: keep the recorded text.
  }
  return std::string(file);
}

// The pointers lead into the record, so the list must not outlive it.
std::vector<const Field*> SortedFields(const Record& record) {
  std::vector<const Field*> sorted;
  sorted.reserve(record.context.size() + record.fields.size());
  for (const Field& field : record.context) sorted.push_back(&field);
  for (const Field& field : record.fields) sorted.push_back(&field);
  // The error field goes first and the others follow by key. The sort is stable, so fields with
  // the same key are all kept, those of the context before those of the record.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Field* a, const Field* b) {
    const bool a_error = a->key == kErrorKey;
    const bool b_error = b->key == kErrorKey;
    if (a_error != b_error) return a_error;
    return a->key < b->key;
  });
  return sorted;
}

void AppendField(std::string& out, const ConsoleStyle& style, const Field& field) {
  const std::string value = FieldValueText(field.value);
  if (field.key == kErrorKey) {
    // The error is painted as a whole, while other fields have only their key coloured.
    AppendPainted(out, style, kRed, field.key + "=" + value);
    return;
  }
  AppendPainted(out, style, kCyan, field.key);
  out += '=';
  out += value;
}

void AppendCaller(std::string& out, const Record& record, const ConsoleStyle& style) {
  std::string caller = DisplayPath(record.caller_file, style.working_dir);
  caller += ':';
  caller += std::to_string(record.caller_line);
  AppendPainted(out, style, kBold, caller);
  out += " >";
}

}  // namespace

// The text ok-1 stays as it is, but "two words" is quoted because of its space.
std::string ConsoleText(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), IsBareChar)) {  // an empty value prints as `key=`
    return std::string(text);
  }
  return strings::Quote(text);
}

// Without colour a line reads: time, level tag, file.cpp:42 >, message, key=value.
std::string FormatConsoleLine(const Record& record, const ConsoleStyle& style) {
  std::string out;
  AppendPainted(out, style, kDarkGrey, record.time);
  out += ' ';
  AppendPainted(out, style, LevelColor(record.level), LevelTag(record.level));
  out += ' ';
  AppendCaller(out, record, style);
  // Without a message the separating space is left out too, so the fields follow the caller
  // directly.
  if (!record.message.empty()) {
    out += ' ';
    out += record.message;
  }
  for (const Field* field : SortedFields(record)) {
    out += ' ';
    AppendField(out, style, *field);
  }
  out += '\n';
  return out;
}

}  // namespace kelvarin::logging

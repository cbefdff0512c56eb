/*
 * Builds the text by streaming keys and values into one JsonWriter. Each WriteValue overload
 * handles one alternative of a field's value; WriteFields selects the overload through std::visit,
 * and EncodeJsonLine runs it twice, for the context and then for the record's own fields.
 */
#include "logging/json_format.hpp"

#include <variant>

#include "base/json_writer.hpp"

namespace kelvarin::logging {

namespace {

void WriteValue(json::JsonWriter& writer, const std::string& value) { writer.String(value); }
void WriteValue(json::JsonWriter& writer, std::int64_t value) { writer.Int(value); }
void WriteValue(json::JsonWriter& writer, bool value) { writer.Bool(value); }
void WriteValue(json::JsonWriter& writer, const std::vector<std::string>& values) {
  writer.StringArray(values);
}

void WriteFields(json::JsonWriter& writer, std::span<const Field> fields) {
  for (const Field& field : fields) {
    writer.Key(field.key);
    std::visit([&writer](const auto& value) { WriteValue(writer, value); }, field.value);
  }
}

std::string CallerText(const Record& record) {
  std::string caller(record.caller_file);
  caller += ':';
  caller += std::to_string(record.caller_line);
  return caller;
}

}  // namespace

std::string EncodeJsonLine(const Record& record) {
  json::JsonWriter writer;
  writer.BeginObject();
  writer.Key("level").String(LevelName(record.level));
  WriteFields(writer, record.context);
  WriteFields(writer, record.fields);
  writer.Key("caller").String(CallerText(record));
  writer.Key("time").String(record.time);
  if (!record.message.empty()) writer.Key("message").String(record.message);
  writer.EndObject();
  std::string line = writer.Take();
  // The line feed is added after Take, so it stands outside the JSON object and ends the line.
  line += '\n';
  return line;
}

}  // namespace kelvarin::logging

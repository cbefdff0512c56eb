/*
 * Converts the agent's models to JSON text and back. Writing goes through JsonWriter, with small
 * helpers shared by the ToJson overloads; a batch can also be assembled from head and tail pieces
 * around data the caller supplies. Reading goes through Decode with one reader function per record
 * type, and readers of outer records pass the readers of inner ones to List. Records made only of
 * text fields have no reader of their own: a table of keys and member pointers drives them. Token
 * claims are the exception, read leniently from a parsed value.
 */
#include "models/json_codec.hpp"

#include "base/json_writer.hpp"
#include "models/text_fields.hpp"
#include "platform/local_time.hpp"

namespace kelvarin::models {

namespace {

using json::JsonWriter;
using Json = nlohmann::json;

// Used for writing only, by ToJson. A member pointer ties each key to its field, so a new text
// field needs one line here; the core counts and the memory size travel as text too.
constexpr TextField<SystemRegistrationInfo> kRegistrationFields[] = {
    {"hostname", &SystemRegistrationInfo::Hostname},
    {"computer_name", &SystemRegistrationInfo::ComputerName},
    {"hardware_model", &SystemRegistrationInfo::HardwareModel},
    {"hardware_vendor", &SystemRegistrationInfo::HardwareVendor},
    {"cpu_brand", &SystemRegistrationInfo::CPUBrand},
    {"cpu_logical_cores", &SystemRegistrationInfo::CPULogicalCores},
    {"cpu_physical_cores", &SystemRegistrationInfo::CPUPhysicalCores},
    {"physical_memory", &SystemRegistrationInfo::PhysicalMemory},
    {"uuid", &SystemRegistrationInfo::UUID},
    {"os_name", &SystemRegistrationInfo::OSName},
    {"platform", &SystemRegistrationInfo::Platform},
    {"os_version", &SystemRegistrationInfo::OSVersion},
    {"architecture", &SystemRegistrationInfo::Architecture},
};

// Used for reading only, by ParseSystemInfoRows. Many keys also appear in kRegistrationFields, but
// the tables are independent: renaming a key in one leaves the other as it is.
constexpr TextField<SystemInfo> kSystemInfoFields[] = {
    {"board_model", &SystemInfo::BoardModel},
    {"board_serial", &SystemInfo::BoardSerial},
    {"board_vendor", &SystemInfo::BoardVendor},
    {"board_version", &SystemInfo::BoardVersion},
    {"computer_name", &SystemInfo::ComputerName},
    {"cpu_brand", &SystemInfo::CPUBrand},
    {"cpu_logical_cores", &SystemInfo::CPULogicalCores},
    {"cpu_microcode", &SystemInfo::CPUMicrocode},
    {"cpu_physical_cores", &SystemInfo::CPUPhysicalCores},
    {"cpu_sockets", &SystemInfo::CPUSockets},
    {"cpu_subtype", &SystemInfo::CPUSubtype},
    {"cpu_type", &SystemInfo::CPUType},
    {"hardware_model", &SystemInfo::HardwareModel},
    {"hardware_serial", &SystemInfo::HardwareSerial},
    {"hardware_vendor", &SystemInfo::HardwareVendor},
    {"hardware_version", &SystemInfo::HardwareVersion},
    {"hostname", &SystemInfo::Hostname},
    {"local_hostname", &SystemInfo::LocalHostname},
    {"physical_memory", &SystemInfo::PhysicalMemory},
    {"uuid", &SystemInfo::UUID},
};

// Keys of the rows read by ParseOSVersionRows. They differ from the registration keys: "arch"
// here, "architecture" there.
constexpr TextField<OSVersion> kOSVersionFields[] = {
    {"arch", &OSVersion::Arch},
    {"build", &OSVersion::Build},
    {"codename", &OSVersion::Codename},
    {"major", &OSVersion::Major},
    {"minor", &OSVersion::Minor},
    {"name", &OSVersion::Name},
    {"patch", &OSVersion::Patch},
    {"platform", &OSVersion::Platform},
    {"platform_like", &OSVersion::PlatformLike},
    {"version", &OSVersion::Version},
};

constexpr TextField<RegisterResponse> kRegisterResponseFields[] = {
    {"status", &RegisterResponse::Status},
    {"message", &RegisterResponse::Message},
    {"agent_id", &RegisterResponse::AgentID},
};

// ---- writing ----

const TimeFormatter& OrLocalTime(const TimeFormatter& format_time) {
  // Static because a reference to it is returned; a local object would be gone by the time the
  // caller uses it.
  static const TimeFormatter kLocalTime = [](TimePoint time) {
    return platform::LocalRfc3339Nano(time);
  };
  // An empty formatter selects local time. Otherwise the result refers to the caller's argument
  // and is valid only as long as that is.
  return format_time ? format_time : kLocalTime;
}

// Leaves the key out altogether when the text is empty, so a receiver sees a missing member, not
// an empty string.
void WriteTextIfSet(JsonWriter& writer, std::string_view key, const std::string& text) {
  if (!text.empty()) writer.Key(key).String(text);
}

// Members only: a batch embeds them at its top level.
void WriteIdentifierMembers(JsonWriter& writer, const SystemIdentifier& identifier) {
  // The caller must have opened an object and must close it. ToJson and BatchHead both come
  // through here, which keeps their keys and order the same.
  writer.Key("device_id").String(identifier.DeviceID);
  writer.Key("device_name").String(identifier.DeviceName);
  writer.Key("platform").String(identifier.Platform);
  writer.Key("operating_system").BeginObject();
  writer.Key("name").String(identifier.OS.Name);
  writer.Key("version").String(identifier.OS.Version);
  writer.EndObject();
}

// Calls format_time without a check, and calling an empty std::function throws, so callers pass it
// through OrLocalTime first.
void WriteResult(JsonWriter& writer, const QueryResult& result, const TimeFormatter& format_time) {
  writer.BeginObject();
  writer.Key("sql_query").String(result.SQLQuery);
  writer.Key("query_name").String(result.QueryName);
  writer.Key("timestamp").String(format_time(result.Timestamp));
  writer.Key("data").Value(result.Data);
  WriteTextIfSet(writer, "error", result.Error);
  writer.EndObject();
}

// Pretty-prints compact JSON text, two blanks per level; empty containers stay "{}" and "[]".
std::string Indent(std::string_view compact) {
  // Expects balanced JSON without blanks between tokens, as ToJson yields. For example
  // {"a":[1,{}]} becomes six lines: the opening brace, "a": [ at two blanks, 1, and {} at four, ]
  // at two, and the closing brace at none.
  std::string out;
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  const auto new_line = [&] {
    out += '\n';
    out.append(2 * depth, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      // Inside a string everything is copied untouched, so braces, commas and colons in a device
      // name cause no line breaks.
      out += c;
      // A character after a backslash never ends the string. With \" the quote is skipped over;
      // with \\" the second backslash uses up the escape and the quote does close.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          // Takes the closing bracket along with the opening one. Left to the next round, it would
          // lower a depth that was never raised.
          out += compact[++i];
        } else {
          ++depth;
          new_line();
        }
        break;
      case '}':
      case ']':
        // Lowered before the line break so that the bracket lines up with the line that opened it.
        --depth;
        new_line();
        out += c;
        break;
      case ',':
        out += c;
        new_line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// ---- reading ----

Status ReadQueryConfig(const Json& value, std::string_view path, QueryConfig& out) {
  return ObjectReader(value, std::string(path))
      .Text("query", out.Query)
      .Text("query_name", out.QueryName)
      .TextList("allowed_os", out.AllowedOS)
      .Done();
}

// Middle level of three: ReadQueryCatalogResponse applies this to each entry of "data", and this
// applies ReadQueryConfig to each entry of "queries".
Status ReadQueryCatalog(const Json& value, std::string_view path, QueryCatalog& out) {
  return ObjectReader(value, std::string(path))
      .Text("catalog_name", out.CatalogName)
      .Int("schedule_interval_minutes", out.ScheduleIntervalMinutes)
      .Text("description", out.Description)
      .List("queries", out.Queries, ReadQueryConfig)
      .Done();
}

Status ReadQueryCatalogResponse(const Json& value, std::string_view path,
                                QueryCatalogResponse& out) {
  return ObjectReader(value, std::string(path))
      .List("data", out.Data, ReadQueryCatalog)
      .Text("status", out.Status)
      .Done();
}

Status ReadCommand(const Json& value, std::string_view path, Command& out) {
  return ObjectReader(value, std::string(path))
      .Text("command_id", out.CommandID)
      .Text("type", out.Type)
      .Dictionary("args", out.Args)
      .Done();
}

Status ReadCommandsResponse(const Json& value, std::string_view path, CommandsResponse& out) {
  return ObjectReader(value, std::string(path))
      .List("data", out.Data, ReadCommand)
      .OptionalBool("ingest_enabled", out.IngestEnabled)
      .Text("status", out.Status)
      .Done();
}

// A reader of one record made only of the text fields of `fields`.
template <class Record, std::size_t N>
auto TextRecordReader(const TextField<Record> (&fields)[N]) {
  // Holds a reference to the table, not a copy, so the table must outlive the reader. The tables
  // in this namespace have static storage and meet that.
  return [&fields](const Json& value, std::string_view path, Record& out) {
    ObjectReader reader(value, std::string(path));
    return ReadTextFields<Record>(reader, fields, out).Done();
  };
}

template <class Row, class ReadRow>
Result<std::vector<Row>> ParseRows(std::string_view text, ReadRow read_row) {
  // Decodes a text whose top level is a list, giving each element to read_row. Capturing by
  // reference is enough because read_row lives until this function returns.
  return Decode<std::vector<Row>>(
      text, [&read_row](const Json& value, std::string_view path, std::vector<Row>& rows) {
        return ReadList(value, path, rows, read_row);
      });
}

// Never fails: a claim that is missing or of the wrong type keeps its default and does not affect
// the others. With {"iss":5,"sub":"x"} the Subject becomes "x" and the Issuer stays as
// constructed.
TokenClaims ClaimsOf(const Json& payload) {
  TokenClaims claims;
  if (!payload.is_object()) return claims;
  // The type test has to precede get, which throws on a mismatch, and the end test has to precede
  // both.
  if (const auto iss = payload.find("iss"); iss != payload.end() && iss->is_string()) {
    claims.Issuer = iss->get<std::string>();
  }
  if (const auto enroll = payload.find("enroll"); enroll != payload.end() && enroll->is_boolean()) {
    claims.Enroll = enroll->get<bool>();
  }
  if (const auto subject = payload.find("sub"); subject != payload.end() && subject->is_string()) {
    claims.Subject = subject->get<std::string>();
  }
  return claims;
}

}  // namespace

// The empty formatter stands for local time; the overload below resolves it.
std::string ToJson(const QueryResultBatch& batch) { return ToJson(batch, TimeFormatter()); }

std::string ToJson(const QueryResultBatch& batch, const TimeFormatter& format_time) {
  // Resolved once here, then used for every result in the batch.
  const TimeFormatter& format = OrLocalTime(format_time);
  JsonWriter writer;
  writer.BeginObject();
  // Without an identifier its members are absent, not null, and the object starts with
  // catalog_name.
  if (batch.Identifier) WriteIdentifierMembers(writer, *batch.Identifier);
  writer.Key("catalog_name").String(batch.CatalogName);
  writer.Key("results").BeginArray();
  for (const QueryResult& result : batch.Results) WriteResult(writer, result, format);
  writer.EndArray();
  WriteTextIfSet(writer, "command_id", batch.CommandID);
  writer.EndObject();
  return writer.Take();
}

// First of four pieces that together give the layout ToJson writes for a batch: BatchHead, then
// ResultHead, the data and ResultTail for each result, then BatchTail. No piece contains the comma
// between two results, so the caller puts it there. A key added to ToJson or WriteResult has to be
// added to the matching piece as well.
std::string BatchHead(const std::optional<SystemIdentifier>& identifier,
                      std::string_view catalog_name) {
  std::string head = "{";
  if (identifier) {
    JsonWriter members;
    members.BeginObject();
    WriteIdentifierMembers(members, *identifier);
    members.EndObject();
    const std::string& text = members.Text();
    // Starts at index 1 and takes two characters fewer than the text has: {"a":1} is 7 long and
    // yields the 5 of "a":1. The members are never empty, so the comma that follows always
    // separates two of them.
    head.append(text, 1, text.size() - 2);  // without the braces
    head += ',';
  }
  head += "\"catalog_name\":";
  json::AppendString(head, catalog_name);
  head += ",\"results\":[";
  return head;
}

// Ends right after the colon of "data", so the caller must append one complete JSON value before
// ResultTail.
std::string ResultHead(const QueryResult& result, const TimeFormatter& format_time) {
  std::string head = "{\"sql_query\":";
  json::AppendString(head, result.SQLQuery);
  head += ",\"query_name\":";
  json::AppendString(head, result.QueryName);
  head += ",\"timestamp\":";
  json::AppendString(head, OrLocalTime(format_time)(result.Timestamp));
  head += ",\"data\":";
  return head;
}

// Closes the result that ResultHead opened. Like WriteTextIfSet it omits an empty error, leaving
// just the brace.
std::string ResultTail(std::string_view error) {
  if (error.empty()) return "}";
  std::string tail = ",\"error\":";
  json::AppendString(tail, error);
  tail += '}';
  return tail;
}

// Closes both the results array and the batch object, so it is also needed when there were no
// results: the head followed by ]} is a complete batch.
std::string BatchTail(std::string_view command_id) {
  if (command_id.empty()) return "]}";
  std::string tail = "],\"command_id\":";
  json::AppendString(tail, command_id);
  tail += '}';
  return tail;
}

std::string ToJson(const QueryResult& result) { return ToJson(result, TimeFormatter()); }

std::string ToJson(const QueryResult& result, const TimeFormatter& format_time) {
  JsonWriter writer;
  WriteResult(writer, result, OrLocalTime(format_time));
  return writer.Take();
}

std::string ToJson(const SystemIdentifier& identifier) {
  JsonWriter writer;
  writer.BeginObject();
  WriteIdentifierMembers(writer, identifier);
  writer.EndObject();
  return writer.Take();
}

std::string ToIndentedJson(const SystemIdentifier& identifier) {
  return Indent(ToJson(identifier));
}

std::string ToJson(const CommandResult& result) {
  JsonWriter writer;
  writer.BeginObject();
  // Written even when empty, unlike the two members after it; a result with only the status "ok"
  // becomes {"status":"ok"}.
  writer.Key("status").String(result.Status);
  WriteTextIfSet(writer, "result", result.Result);
  WriteTextIfSet(writer, "error", result.Error);
  writer.EndObject();
  return writer.Take();
}

std::string ToJson(const SystemRegistrationInfo& info) {
  JsonWriter writer;
  writer.BeginObject();
  WriteTextFields<SystemRegistrationInfo>(writer, kRegistrationFields, info);
  writer.EndObject();
  return writer.Take();
}

Result<QueryCatalogResponse> ParseQueryCatalogResponse(std::string_view json) {
  return Decode<QueryCatalogResponse>(json, ReadQueryCatalogResponse);
}

Result<CommandsResponse> ParseCommandsResponse(std::string_view json) {
  return Decode<CommandsResponse>(json, ReadCommandsResponse);
}

Result<RegisterResponse> ParseRegisterResponse(std::string_view json) {
  return Decode<RegisterResponse>(json, TextRecordReader(kRegisterResponseFields));
}

Result<std::vector<SystemInfo>> ParseSystemInfoRows(std::string_view json) {
  return ParseRows<SystemInfo>(json, TextRecordReader(kSystemInfoFields));
}

Result<std::vector<OSVersion>> ParseOSVersionRows(std::string_view json) {
  return ParseRows<OSVersion>(json, TextRecordReader(kOSVersionFields));
}

// The keys play the part of a field table chosen at run time. The span is copied but not the
// strings behind it, so they must stay valid during the call.
Result<std::vector<TextRow>> ParseTextRows(std::string_view json,
                                           std::span<const std::string_view> keys) {
  return ParseRows<TextRow>(json, [keys](const Json& value, std::string_view path, TextRow& row) {
    ObjectReader reader(value, std::string(path));
    // The loop does not stop at a key that fails to read; the outcome for the row is the status
    // that Done returns.
    for (const std::string_view key : keys) reader.Text(key, row[std::string(key)]);
    return reader.Done();
  });
}

// Stricter than ClaimsOf about the payload as a whole: text that does not parse and values such as
// a list or a number are errors. A JSON null is accepted and gives default claims, as does an
// empty object.
Result<TokenClaims> ReadTokenClaims(std::string_view payload_json) {
  Result<Json> payload = ParseJson(payload_json);
  if (!payload) return payload.error();
  if (!payload->is_object() && !payload->is_null()) return TypeError("", "object", *payload);
  return ClaimsOf(*payload);
}

// Turns each error of ReadTokenClaims into default claims, so a caller that must tell a malformed
// payload from one without claims has to use ReadTokenClaims.
TokenClaims ParseTokenClaims(std::string_view payload_json) {
  const Result<TokenClaims> claims = ReadTokenClaims(payload_json);
  return claims ? *claims : TokenClaims{};
}

}  // namespace kelvarin::models

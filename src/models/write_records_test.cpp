/*
 * Pins the bytes that ToJson and ToIndentedJson produce for batches, single results, identifiers,
 * command results and registration info. Small builders supply fixed records, and a formatter with
 * a chosen offset is passed in with them, so the expected timestamps do not depend on the
 * machine's time zone. One test leaves the formatter out and checks the default against the
 * platform's local time instead. Where the whole text is compared, a changed key order, a stray
 * space or a missing escape fails the test.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/time_format.hpp"
#include "models/json_codec.hpp"
#include "platform/local_time.hpp"

namespace kelvarin::models {
namespace {

using namespace std::chrono_literals;

// 2026-08-07 12:03:07.12 UTC, which is 14:03:07.12 on a machine two hours ahead.
TimePoint SampleTime() {
  // sys_days counts from midnight UTC, so the sum is an absolute instant whatever the local zone.
  // The 120ms must come out as .12, which shows that trailing zeros are dropped.
  return std::chrono::sys_days{std::chrono::year{2026} / 8 / 7} + 12h + 3min + 7s + 120ms;
}

TimeFormatter AtOffset(std::chrono::seconds offset) {
  // The offset is captured by value because the formatter outlives this call.
  return [offset](TimePoint time) { return timefmt::Rfc3339Nano(time, offset); };
}

SystemIdentifier SampleIdentifier() {
  return SystemIdentifier{"4C4C4544-0042", "WS-042", "windows",
                          OperatingSystem{"Microsoft Windows 11 Pro", "10.0.22631"}};
}

QueryResult SucceededResult() {
  QueryResult result;
  result.SQLQuery = "SELECT name, version FROM programs";
  result.QueryName = "programs";
  result.Timestamp = SampleTime();
  result.Data = nlohmann::json::parse(R"([{"version":"1.0","name":"A&B","Count":2}])");
  return result;
}

// Data is never assigned, so it stays a null JSON value and is written as "data":null rather than
// left out.
QueryResult FailedResult() {
  QueryResult result;
  result.SQLQuery = "DELETE FROM programs";
  result.QueryName = "bad";
  result.Timestamp = SampleTime();
  result.Error = "only SELECT queries are allowed";
  return result;
}

// The identifier's keys sit directly in the batch object, not under a key of their own. The text
// ends in a comma because catalog_name follows it.
constexpr char kIdentityKeys[] =
    R"("device_id":"4C4C4544-0042","device_name":"WS-042","platform":"windows",)"
    R"("operating_system":{"name":"Microsoft Windows 11 Pro","version":"10.0.22631"},)";
// Has no comma at either end, so a case can close the object right after it or append command_id.
// The time is the sample's 12:03:07.12 UTC moved two hours on, to 14:03:07.12.
constexpr char kResults[] =
    R"("results":[{"sql_query":"SELECT name, version FROM programs","query_name":"programs",)"
    R"("timestamp":"2026-08-07T14:03:07.12+02:00",)"
    R"("data":[{"Count":2,"name":"A\u0026B","version":"1.0"}]},)"
    R"({"sql_query":"DELETE FROM programs","query_name":"bad",)"
    R"("timestamp":"2026-08-07T14:03:07.12+02:00","data":null,)"
    R"("error":"only SELECT queries are allowed"}])";

struct BatchCase {
  const char* name;
  bool with_identifier;
  const char* command_id;
  // A std::string, since the cases join it from shared pieces at run time.
  std::string expected;
};

class RecordBatchWriteTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(RecordBatchWriteTest, WritesExactBytes) {
  const BatchCase& c = GetParam();
  QueryResultBatch batch;
  if (c.with_identifier) batch.Identifier = SampleIdentifier();
  batch.CatalogName = "Hardware & Software";
  batch.Results = {SucceededResult(), FailedResult()};
  batch.CommandID = c.command_id;
  EXPECT_EQ(ToJson(batch, AtOffset(2h)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, RecordBatchWriteTest,
    ::testing::Values(
        BatchCase{"Scheduled", true, "",
                  std::string("{") + kIdentityKeys +
                      R"("catalog_name":"Hardware \u0026 Software",)" + kResults + "}"},
        BatchCase{"SyncNow", true, "cmd-7",
                  std::string("{") + kIdentityKeys +
                      R"("catalog_name":"Hardware \u0026 Software",)" + kResults +
                      R"(,"command_id":"cmd-7"})"},
        BatchCase{"NoIdentifier", false, "",
                  std::string(R"({"catalog_name":"Hardware \u0026 Software",)") + kResults + "}"}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

TEST(RecordWriteTest, TimestampEndsInOffsetOrZWithoutTrailingZeros) {
  QueryResult result = FailedResult();
  result.Error.clear();
  EXPECT_EQ(ToJson(result, AtOffset(2h)),
            R"({"sql_query":"DELETE FROM programs","query_name":"bad",)"
            R"("timestamp":"2026-08-07T14:03:07.12+02:00","data":null})");
  // A zero offset is written as Z, not as +00:00; the instant is the same as above.
  EXPECT_EQ(ToJson(result, AtOffset(0s)),
            R"({"sql_query":"DELETE FROM programs","query_name":"bad",)"
            R"("timestamp":"2026-08-07T12:03:07.12Z","data":null})");
}

TEST(RecordWriteTest, TimestampDefaultsToLocalTime) {
  QueryResultBatch batch;
  batch.CatalogName = "c";
  batch.Results = {SucceededResult()};
  const std::string local = platform::LocalRfc3339Nano(SampleTime());
  const std::string written = ToJson(batch);
  EXPECT_NE(written.find(R"("timestamp":")" + local + "\""), std::string::npos) << written;
  // The offset is looked up for the sample's instant, not for now: in a zone with daylight saving
  // the two can differ, and the test would then fail for part of the year.
  EXPECT_EQ(written, ToJson(batch, AtOffset(platform::LocalUtcOffset(SampleTime()))));
}

TEST(RecordWriteTest, DataIsWrittenCompactWithRowKeysInByteOrder) {
  QueryResult result;
  // Byte order puts B (0x42) before _ (0x5F), a (0x61) and b (0x62), and it applies to the nested
  // object too, where y moves ahead of z. The spaces in this input must not survive.
  result.Data = nlohmann::json::parse(R"([ {"b": 1, "a": {"z": null, "y": [true, 2.5]},
                                             "B": "<x>", "_": 4} ])");
  const std::string written = ToJson(result, AtOffset(0s));
  EXPECT_NE(
      written.find(R"("data":[{"B":"\u003cx\u003e","_":4,"a":{"y":[true,2.5],"z":null},"b":1}])"),
      std::string::npos)
      << written;
  EXPECT_EQ(written.find("\"error\""), std::string::npos) << "a successful result has no error";
}

TEST(RecordWriteTest, InvalidUtf8IsWrittenAsReplacementCharacter) {
  QueryResultBatch batch;
  // The byte 0xFF cannot occur in UTF-8, so it alone is replaced by U+FFFD, the bytes EF BF BD.
  // With nothing else set, the batch also shows that empty results are written as [] while the
  // identifier and command_id are left out.
  batch.CatalogName = "bad\xff name";
  EXPECT_EQ(ToJson(batch, AtOffset(0s)),
            "{\"catalog_name\":\"bad\xEF\xBF\xBD name\",\"results\":[]}");
}

TEST(RecordWriteTest, SystemIdentifierCompactAndIndented) {
  SystemIdentifier identifier = SampleIdentifier();
  identifier.DeviceName = "a&b";
  EXPECT_EQ(ToJson(identifier),
            R"({"device_id":"4C4C4544-0042","device_name":"a\u0026b","platform":"windows",)"
            R"("operating_system":{"name":"Microsoft Windows 11 Pro","version":"10.0.22631"}})");
  EXPECT_EQ(ToIndentedJson(identifier),
            "{\n"
            "  \"device_id\": \"4C4C4544-0042\",\n"
            "  \"device_name\": \"a\\u0026b\",\n"
            "  \"platform\": \"windows\",\n"
            "  \"operating_system\": {\n"
            "    \"name\": \"Microsoft Windows 11 Pro\",\n"
            "    \"version\": \"10.0.22631\"\n"
            "  }\n"
            "}");
}

TEST(RecordWriteTest, IndentingLeavesPunctuationInsideStringsAlone) {
  // The value holds braces, a colon, a comma, quotes and a final backslash. Once escaped, that
  // backslash stands right before the closing quote, so an indenter that took the pair for an
  // escaped quote would lose the end of the string.
  const SystemIdentifier identifier{R"(x{"y":[1,2]}\)", "", "", {}};
  EXPECT_EQ(ToIndentedJson(identifier),
            "{\n"
            "  \"device_id\": \"x{\\\"y\\\":[1,2]}\\\\\",\n"
            "  \"device_name\": \"\",\n"
            "  \"platform\": \"\",\n"
            "  \"operating_system\": {\n"
            "    \"name\": \"\",\n"
            "    \"version\": \"\"\n"
            "  }\n"
            "}");
}

// Only result and error are optional on the wire; status is written even when empty, as the last
// case shows.
TEST(RecordWriteTest, CommandResultOmitsEmptyResultAndError) {
  const struct {
    CommandResult result;
    const char* expected;
  } cases[] = {
      {{"in_progress", "", ""}, R"({"status":"in_progress"})"},
      {{"done", "restarting", ""}, R"({"status":"done","result":"restarting"})"},
      {{"failed", "", "boom"}, R"({"status":"failed","error":"boom"})"},
      {{"failed", "partly", "x > y"},
       R"({"status":"failed","result":"partly","error":"x \u003e y"})"},
      {{"", "", ""}, R"({"status":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToJson(c.result), c.expected);
}

TEST(RecordWriteTest, RegistrationInfoWritesEveryFieldInOrder) {
  // The values are matched to fields by position, so this list must follow the declaration order
  // of SystemRegistrationInfo. They all differ, which makes two swapped fields visible.
  const SystemRegistrationInfo info{
      "host",        "HOST",   "Latitude",       "Dell Inc.", "Intel(R) Core", "8",     "4",
      "17179869184", "uuid-1", "Windows 11 Pro", "windows",   "10.0.22631",    "x86_64"};
  EXPECT_EQ(ToJson(info),
            R"({"hostname":"host","computer_name":"HOST","hardware_model":"Latitude",)"
            R"("hardware_vendor":"Dell Inc.","cpu_brand":"Intel(R) Core","cpu_logical_cores":"8",)"
            R"("cpu_physical_cores":"4","physical_memory":"17179869184","uuid":"uuid-1",)"
            R"("os_name":"Windows 11 Pro","platform":"windows","os_version":"10.0.22631",)"
            R"("architecture":"x86_64"})");
  // Unlike CommandResult, an empty field here keeps its key.
  EXPECT_EQ(ToJson(SystemRegistrationInfo{}),
            R"({"hostname":"","computer_name":"","hardware_model":"","hardware_vendor":"",)"
            R"("cpu_brand":"","cpu_logical_cores":"","cpu_physical_cores":"",)"
            R"("physical_memory":"","uuid":"","os_name":"","platform":"","os_version":"",)"
            R"("architecture":""})");
}

}  // namespace
}  // namespace kelvarin::models

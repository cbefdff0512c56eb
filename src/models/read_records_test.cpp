/*
 * Feeds JSON text to the record readers and checks the fields or the error that comes back.
 * Failures go through ExpectDecodeError, which searches the message for a path or a type name, so
 * a change to the wording in the read helpers shows up here. Several tests run over a table of
 * inputs and attach the input text to each check, which tells the failing row apart. Between them
 * they separate four kinds of input: missing or null, empty, wrong type, and malformed text. The
 * tests share no state and need no order.
 */
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/json_codec.hpp"

namespace kelvarin::models {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A failed read is a decode error whose text names what went wrong.
template <class T>
void ExpectDecodeError(const Result<T>& result, std::string_view mention) {
  // Has to come first because the lines below take the error. A fatal assertion leaves only this
  // helper, so the calling test goes on with its next check.
  ASSERT_FALSE(result.ok()) << "expected the read to fail mentioning " << mention;
  EXPECT_TRUE(Is(result.error(), kErrDecode)) << result.error().Message();
  // A substring match, so a case can give the path alone or the path with the expected and found
  // types.
  EXPECT_THAT(result.error().Message(), HasSubstr(std::string(mention)));
}

TEST(RecordReadTest, CatalogAnswerReadsNestedRecordsAndIgnoresUnknownKeys) {
  // Unknown keys stand at three levels: extra in the answer, owner in a catalog, timeout in a
  // query. Their values are an object and numbers, which shows that a key nobody asks for is not
  // type-checked.
  const auto answer = ParseQueryCatalogResponse(R"({
    "status": "success", "extra": {"nested": [1, 2]},
    "data": [
      {"catalog_name": "hardware", "schedule_interval_minutes": 60, "description": "hw",
       "owner": 7,
       "queries": [
         {"query": "SELECT * FROM system_info", "query_name": "sys",
          "allowed_os": ["Windows", "linux"], "timeout": 3},
         {"query": "SELECT 1", "query_name": "one", "allowed_os": []}
       ]},
      {"catalog_name": "fast", "schedule_interval_minutes": -5}
    ]})");
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(answer->Status, "success");
  // Data is optional; without this check the dereference below would be undefined when the list is
  // missing.
  ASSERT_TRUE(answer->Data.has_value());
  ASSERT_EQ(answer->Data->size(), 2u);
  const QueryCatalog& hardware = (*answer->Data)[0];
  EXPECT_EQ(hardware.CatalogName, "hardware");
  EXPECT_EQ(hardware.ScheduleIntervalMinutes, 60);
  EXPECT_EQ(hardware.Description, "hw");
  ASSERT_EQ(hardware.Queries.size(), 2u);
  EXPECT_EQ(hardware.Queries[0].Query, "SELECT * FROM system_info");
  EXPECT_EQ(hardware.Queries[0].QueryName, "sys");
  EXPECT_THAT(hardware.Queries[0].AllowedOS, ElementsAre("Windows", "linux"));
  EXPECT_TRUE(hardware.Queries[1].AllowedOS.empty());
  const QueryCatalog& fast = (*answer->Data)[1];
  // The readers check type and 64-bit range, not meaning: a negative interval arrives as it was
  // sent, and code that uses it has to cope with that.
  EXPECT_EQ(fast.ScheduleIntervalMinutes, -5);
  EXPECT_TRUE(fast.Description.empty());
  // Queries is a plain list, so a missing key reads as empty, unlike Data in the answer.
  EXPECT_TRUE(fast.Queries.empty());
}

TEST(RecordReadTest, MissingOrNullKeysLeaveZeroValues) {
  // The same zero values are reached in three ways: no keys at all, each key null, and the whole
  // catalog null.
  for (const char* text : {R"({"data":[{}]})",
                           R"({"data":[{"catalog_name":null,"schedule_interval_minutes":null,)"
                           R"("description":null,"queries":null}],"status":null})",
                           R"({"data":[null]})"}) {
    const auto answer = ParseQueryCatalogResponse(text);
    ASSERT_TRUE(answer.ok()) << text << ": " << answer.error().Message();
    ASSERT_TRUE(answer->Data.has_value()) << text;
    // A null element is not dropped. The input [null] gives one catalog with zero values, so
    // positions in the list match those in the JSON.
    ASSERT_EQ(answer->Data->size(), 1u) << text;
    const QueryCatalog& catalog = answer->Data->front();
    EXPECT_EQ(catalog.CatalogName, "") << text;
    EXPECT_EQ(catalog.ScheduleIntervalMinutes, 0) << text;
    EXPECT_TRUE(catalog.Queries.empty()) << text;
    EXPECT_EQ(answer->Status, "") << text;
  }
}

// Callers can tell an answer that brings no list from one that brings an empty list: the first
// leaves Data at nullopt, the second gives a vector of size 0.
TEST(RecordReadTest, CatalogListAbsentDiffersFromEmpty) {
  // A size of nullopt means that no list is expected. The row "null" is a whole document that
  // reads like {}.
  const struct {
    const char* text;
    std::optional<std::size_t> size;
  } cases[] = {
      {R"({})", std::nullopt},
      {R"({"status":"ok"})", std::nullopt},
      {R"({"data":null})", std::nullopt},
      {"null", std::nullopt},
      {R"({"data":[]})", 0},
      {R"({"data":[{"catalog_name":"a"}]})", 1},
  };
  for (const auto& c : cases) {
    const auto answer = ParseQueryCatalogResponse(c.text);
    ASSERT_TRUE(answer.ok()) << c.text << ": " << answer.error().Message();
    // Presence is compared first, and fatally, so that the size below is taken only from a list
    // that exists.
    ASSERT_EQ(answer->Data.has_value(), c.size.has_value()) << c.text;
    if (c.size) {
      EXPECT_EQ(answer->Data->size(), *c.size) << c.text;
    }
  }
}

TEST(RecordReadTest, CatalogWithWrongValueTypeFailsWholeRead) {
  // Each row breaks one value, and the path must lead to it: in the row with [{},{...}] the good
  // first catalog counts, so the error is at data[1]. 9223372036854775808 is INT64_MAX plus one;
  // it parses as an unsigned number and is refused by the range check in ReadInt. The last two
  // rows fail at the document itself, whose path is empty, so the message says document without
  // quotes.
  const struct {
    const char* text;
    const char* mention;
  } cases[] = {
      {R"({"data":[{"catalog_name":"a","schedule_interval_minutes":"30"}]})",
       R"("data[0].schedule_interval_minutes": expected integer, found string)"},
      {R"({"data":[{"schedule_interval_minutes":1.5}]})",
       R"("data[0].schedule_interval_minutes": expected integer, found a fractional number)"},
      {R"({"data":[{"schedule_interval_minutes":9223372036854775808}]})",
       "overflows a 64-bit integer"},
      {R"({"data":[{"schedule_interval_minutes":true}]})", "found boolean"},
      {R"({"data":{"catalog_name":"a"}})", R"("data": expected array, found object)"},
      {R"({"data":[5]})", R"("data[0]": expected object, found number)"},
      {R"({"data":[{},{"queries":[{"allowed_os":"windows"}]}]})",
       R"("data[1].queries[0].allowed_os": expected array, found string)"},
      {R"({"data":[{"queries":[{"allowed_os":["windows",1]}]}]})",
       R"("data[0].queries[0].allowed_os[1]": expected string)"},
      {R"({"data":[{"queries":[{"query":["SELECT 1"]}]}]})", R"("data[0].queries[0].query")"},
      {R"({"data":[],"status":200})", R"("status": expected string, found number)"},
      {R"([{"catalog_name":"a"}])", "document: expected object, found array"},
      {R"("text")", "document: expected object, found string"},
  };
  for (const auto& c : cases) {
    // ExpectDecodeError reports its own lines on failure; the trace adds which input was being
    // read.
    SCOPED_TRACE(c.text);
    ExpectDecodeError(ParseQueryCatalogResponse(c.text), c.mention);
  }
}

TEST(RecordReadTest, MalformedJsonFailsEveryReader) {
  // Covers no document at all, a cut-off object, text after a complete document, and single
  // quotes. The last one is a letter short of null, which would be accepted as a record with
  // nothing set.
  for (const char* text : {"", "   ", "{", R"({"data":[]} trailing)", "{'data':[]}", "nul"}) {
    SCOPED_TRACE(text);
    ExpectDecodeError(ParseQueryCatalogResponse(text), "invalid JSON");
    ExpectDecodeError(ParseCommandsResponse(text), "invalid JSON");
    ExpectDecodeError(ParseRegisterResponse(text), "invalid JSON");
    ExpectDecodeError(ParseSystemInfoRows(text), "invalid JSON");
    ExpectDecodeError(ParseOSVersionRows(text), "invalid JSON");
  }
}

TEST(RecordReadTest, IntegersKeepTheirFullRange) {
  // The two limits take different ways through ReadInt. The maximum is parsed as unsigned and
  // equals the limit, which is allowed; the minimum is negative, so it is parsed as signed and
  // skips the limit check.
  const auto answer =
      ParseQueryCatalogResponse(R"({"data":[{"schedule_interval_minutes":9223372036854775807},)"
                                R"({"schedule_interval_minutes":-9223372036854775808}]})");
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ((*answer->Data)[0].ScheduleIntervalMinutes, INT64_MAX);
  EXPECT_EQ((*answer->Data)[1].ScheduleIntervalMinutes, INT64_MIN);
}

TEST(RecordReadTest, InvalidUtf8InReceivedTextReadsAsReplacementCharacter) {
  // The literal is split after \xff because a hex escape takes in all hex digits that follow, and
  // b is one. The byte 0xFF cannot occur in valid UTF-8.
  const auto answer = ParseRegisterResponse(
      "{\"agent_id\":\"a\xff"
      "b\"}");
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  // EF BF BD is U+FFFD in UTF-8. One bad byte becomes one replacement character, and its
  // neighbours a and b survive.
  EXPECT_EQ(answer->AgentID,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(RecordReadTest, CommandsAnswerReadsCommandsInOrder) {
  // Three forms of args: an object with mixed values, null, and no key at all.
  const auto answer = ParseCommandsResponse(R"({
    "status": "ok", "ingest_enabled": true, "server_time": "now",
    "data": [
      {"command_id": "c1", "type": "sync-now", "args": {"force": true, "n": [1]}},
      {"command_id": "c2", "type": "restart", "args": null, "issued_by": "x"},
      {"command_id": "c3", "type": "reboot-now"}
    ]})");
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(answer->Status, "ok");
  EXPECT_EQ(answer->IngestEnabled, std::optional<bool>(true));
  ASSERT_EQ(answer->Data.size(), 3u);
  EXPECT_EQ(answer->Data[0].CommandID, "c1");
  EXPECT_EQ(answer->Data[0].Type, "sync-now");
  // Compared as JSON values, so spacing and key order in the text play no part.
  EXPECT_EQ(answer->Data[0].Args, nlohmann::json::parse(R"({"force":true,"n":[1]})"));
  // Null and missing args both end as a JSON null, not as an empty object. Code that looks up an
  // argument has to allow for that.
  EXPECT_TRUE(answer->Data[1].Args.is_null());
  EXPECT_EQ(answer->Data[2].Type, "reboot-now");
  EXPECT_TRUE(answer->Data[2].Args.is_null());
}

// IngestEnabled has three states. A plain bool would merge the first three rows, missing, null and
// false, into one.
TEST(RecordReadTest, IngestEnabledIsSetOnlyByABoolean) {
  const struct {
    const char* text;
    std::optional<bool> expected;
  } cases[] = {
      {R"({"data":[]})", std::nullopt},
      {R"({"data":[],"ingest_enabled":null})", std::nullopt},
      {R"({"data":[],"ingest_enabled":false})", false},
      {R"({"data":[],"ingest_enabled":true})", true},
  };
  for (const auto& c : cases) {
    const auto answer = ParseCommandsResponse(c.text);
    ASSERT_TRUE(answer.ok()) << c.text << ": " << answer.error().Message();
    // Compares the optionals themselves, so nullopt and false count as different.
    EXPECT_EQ(answer->IngestEnabled, c.expected) << c.text;
  }
}

TEST(RecordReadTest, CommandsWithWrongValueTypeFailWholeRead) {
  // Nothing is converted: the text "false" and the number 0 are refused as booleans, and an array
  // is refused as args. One bad command fails the whole answer, so the good ones beside it are not
  // returned either.
  const struct {
    const char* text;
    const char* mention;
  } cases[] = {
      {R"({"ingest_enabled":"false"})", R"("ingest_enabled": expected boolean, found string)"},
      {R"({"ingest_enabled":0})", R"("ingest_enabled": expected boolean, found number)"},
      {R"({"data":[{"command_id":"c","args":"x"}]})",
       R"("data[0].args": expected object, found string)"},
      {R"({"data":[{"command_id":"c","args":[1]}]})", R"("data[0].args": expected object)"},
      {R"({"data":[{"command_id":12}]})", R"("data[0].command_id": expected string)"},
      {R"({"data":"none"})", R"("data": expected array)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectDecodeError(ParseCommandsResponse(c.text), c.mention);
  }
}

TEST(RecordReadTest, CommandsAnswerWithoutListHasNoCommands) {
  for (const char* text : {"{}", R"({"data":null})", "null"}) {
    const auto answer = ParseCommandsResponse(text);
    ASSERT_TRUE(answer.ok()) << text << ": " << answer.error().Message();
    // Data is a plain list here, so a missing list and an empty one look the same, unlike in the
    // catalog answer.
    EXPECT_TRUE(answer->Data.empty()) << text;
    EXPECT_FALSE(answer->IngestEnabled.has_value()) << text;
  }
}

TEST(RecordReadTest, RegisterAnswer) {
  const auto answer =
      ParseRegisterResponse(R"({"status":"ok","message":"welcome","agent_id":"ag-9","n":1})");
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(answer->Status, "ok");
  EXPECT_EQ(answer->Message, "welcome");
  EXPECT_EQ(answer->AgentID, "ag-9");
  // A number is not turned into text: an agent_id of 9 fails the read instead of giving "9".
  ExpectDecodeError(ParseRegisterResponse(R"({"agent_id":9})"), R"("agent_id")");
}

TEST(RecordReadTest, SystemInfoRowsAreText) {
  // The raw string needs its own delimiter because Core(TM)", contains the characters that would
  // end a plain one. extra_column holds a number and does no harm, since only columns that are
  // asked for must be text.
  const auto rows = ParseSystemInfoRows(R"json([
    {"board_model": "0XYZ", "computer_name": "WS-042", "cpu_brand": "Intel(R) Core(TM)",
     "cpu_logical_cores": "8", "cpu_physical_cores": "4", "hardware_model": "Latitude",
     "hardware_vendor": "Dell Inc.", "hostname": "ws-042", "physical_memory": "17179869184",
     "uuid": "4C4C4544-0042", "cpu_type": "x86_64", "extra_column": 5},
    {}
  ])json");
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  // The empty object still counts as a row; its fields stay empty.
  ASSERT_EQ(rows->size(), 2u);
  const SystemInfo& row = rows->front();
  EXPECT_EQ(row.BoardModel, "0XYZ");
  EXPECT_EQ(row.ComputerName, "WS-042");
  EXPECT_EQ(row.CPUBrand, "Intel(R) Core(TM)");
  // Counts and sizes stay text as they came; turning them into numbers is left to the code that
  // uses them.
  EXPECT_EQ(row.CPULogicalCores, "8");
  EXPECT_EQ(row.CPUPhysicalCores, "4");
  EXPECT_EQ(row.CPUType, "x86_64");
  EXPECT_EQ(row.HardwareModel, "Latitude");
  EXPECT_EQ(row.HardwareVendor, "Dell Inc.");
  EXPECT_EQ(row.Hostname, "ws-042");
  EXPECT_EQ(row.PhysicalMemory, "17179869184");
  EXPECT_EQ(row.UUID, "4C4C4544-0042");
  // The input has no board_serial, so the field keeps its empty default.
  EXPECT_EQ(row.BoardSerial, "");
  EXPECT_EQ((*rows)[1].Hostname, "");
}

TEST(RecordReadTest, RowReadersRejectNonTextAndNonLists) {
  // Rows sit at the top level, where the parent path is empty, so paths begin with the index:
  // "[0].cpu_logical_cores". The bare 8 fails although "8" in quotes would pass.
  ExpectDecodeError(ParseSystemInfoRows(R"([{"hostname":"h","cpu_logical_cores":8}])"),
                    R"("[0].cpu_logical_cores": expected string, found number)");
  ExpectDecodeError(ParseSystemInfoRows(R"({"hostname":"h"})"),
                    "document: expected array, found object");
  ExpectDecodeError(ParseOSVersionRows(R"([{"name":"Windows"},{"major":10}])"),
                    R"("[1].major": expected string)");
  // The row itself has the wrong type, so the path stops at the index and names no column.
  ExpectDecodeError(ParseOSVersionRows(R"(["windows"])"), R"("[0]": expected object)");
}

// Each checked column is text, version numbers included, so "22631" is compared as a string.
TEST(RecordReadTest, OSVersionRows) {
  const auto rows = ParseOSVersionRows(
      R"([{"arch":"64-bit","build":"22631","codename":"","major":"10","minor":"0",)"
      R"("name":"Microsoft Windows 11 Pro","patch":"","platform":"windows",)"
      R"("platform_like":"windows","version":"10.0.22631","install_date":"2024"}])");
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 1u);
  const OSVersion& os = rows->front();
  EXPECT_EQ(os.Arch, "64-bit");
  EXPECT_EQ(os.Build, "22631");
  EXPECT_EQ(os.Major, "10");
  EXPECT_EQ(os.Minor, "0");
  EXPECT_EQ(os.Name, "Microsoft Windows 11 Pro");
  EXPECT_EQ(os.Platform, "windows");
  EXPECT_EQ(os.PlatformLike, "windows");
  EXPECT_EQ(os.Version, "10.0.22631");
}

// ReadList takes null as success and leaves the list as it was, here empty, so the two inputs
// cannot be told apart afterwards.
TEST(RecordReadTest, EmptyOrNullRowListHasNoRows) {
  for (const char* text : {"[]", "null"}) {
    const auto rows = ParseSystemInfoRows(text);
    ASSERT_TRUE(rows.ok()) << text << ": " << rows.error().Message();
    EXPECT_TRUE(rows->empty()) << text;
  }
}

TEST(RecordReadTest, TextRowsHoldEveryNamedColumn) {
  constexpr std::array<std::string_view, 2> kKeys{"device_id", "device_name"};
  // The second row has one named column null and the other missing, the third has neither. The
  // number under other is ignored because that column is not in kKeys.
  const auto rows = ParseTextRows(
      R"([{"device_id":"u-1","device_name":"ws","other":1},{"device_name":null},{}])", kKeys);
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], (TextRow{{"device_id", "u-1"}, {"device_name", "ws"}}));
  // Both keys are present with empty text, so a caller can look up a named column without checking
  // that it exists, but cannot tell an empty value from a missing one.
  EXPECT_EQ((*rows)[1], (TextRow{{"device_id", ""}, {"device_name", ""}}));
  EXPECT_EQ((*rows)[2], (TextRow{{"device_id", ""}, {"device_name", ""}}));

  ExpectDecodeError(ParseTextRows(R"([{"device_id":42}])", kKeys),
                    R"("[0].device_id": expected string, found number)");
  ExpectDecodeError(ParseTextRows(R"({"device_id":"u"})", kKeys), "expected array");
  // Plain text in place of JSON ends as a parse error and not as an empty list of rows.
  ExpectDecodeError(ParseTextRows("osquery failed", kKeys), "invalid JSON");
}

// One payload and the claims expected from it. An issuer of nullopt stands for a missing, null or
// wrong-typed claim, while an empty string is a claim that was present. enroll has no such third
// state: whatever is not a JSON true gives false.
struct ClaimsCase {
  const char* payload;
  std::optional<std::string> issuer;
  bool enroll;
};

TEST(RecordReadTest, TokenClaimsAreJudgedByJsonType) {
  // The issuer is kept exactly as written, with or without the final slash, so a comparison has to
  // deal with both forms. In the row with iss 42 the issuer is lost but enroll stays true. The
  // last four payloads are no objects or no JSON at all and give the same result as an object
  // without claims.
  const ClaimsCase cases[] = {
      {R"({"iss":"https://api.example.test/kelvarin","enroll":true})",
       "https://api.example.test/kelvarin", true},
      {R"({"iss":"https://api.example.test/kelvarin/","sub":"d"})",
       "https://api.example.test/kelvarin/", false},
      {R"({"iss":"","enroll":false})", "", false},
      {R"({"enroll":"true"})", std::nullopt, false},
      {R"({"enroll":1})", std::nullopt, false},
      {R"({"iss":42,"enroll":true})", std::nullopt, true},
      {R"({"iss":null,"enroll":null})", std::nullopt, false},
      {R"({"iss":["https://a"]})", std::nullopt, false},
      {"[1,2]", std::nullopt, false},
      {"null", std::nullopt, false},
      {"not json", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // This reader reports no failure; code that must tell a broken payload from one without claims
    // needs ReadTokenClaims.
    const TokenClaims claims = ParseTokenClaims(c.payload);
    EXPECT_EQ(claims.Issuer, c.issuer) << c.payload;
    EXPECT_EQ(claims.Enroll, c.enroll) << c.payload;
  }
}

TEST(RecordReadTest, ReadTokenClaimsFailsOnlyOnPayloadsThatAreNoObject) {
  ExpectDecodeError(ReadTokenClaims("{"), "invalid JSON");
  ExpectDecodeError(ReadTokenClaims(R"(["iss"])"), "expected object, found array");
  // Both claims have the wrong type, yet the read succeeds: the two fields just stay unset. The
  // record readers above would fail on such values.
  const auto wrong_types = ReadTokenClaims(R"({"iss":1,"enroll":"yes"})");
  ASSERT_TRUE(wrong_types.ok()) << wrong_types.error().Message();
  EXPECT_FALSE(wrong_types->Issuer.has_value());
  EXPECT_FALSE(wrong_types->Enroll);
  // A payload of null counts as an object without claims, so it is no failure, unlike the array
  // above.
  const auto no_payload = ReadTokenClaims("null");
  ASSERT_TRUE(no_payload.ok());
  EXPECT_FALSE(no_payload->Issuer.has_value());
}

}  // namespace
}  // namespace kelvarin::models

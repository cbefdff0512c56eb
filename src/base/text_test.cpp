/*
 * Compares the exact output of the text helpers with expected strings: timestamps, JSON, quoting
 * and splitting, and UTF conversion. Most checks are rows of input and expected text run through
 * one loop, so a new case is a new row. The expected strings spell out non-ASCII text as UTF-8
 * bytes, which keeps the result independent of the encoding the source is compiled with.
 */
#include <gtest/gtest.h>

#include "base/json_writer.hpp"
#include "base/strings.hpp"
#include "base/time_format.hpp"
#include "base/utf.hpp"

namespace kelvarin {
namespace {

using namespace std::chrono;

TEST(TimeFormatTest, Rfc3339NanoDropsTrailingZeros) {
  // 2026-08-07 12:03:07.12 UTC
  const auto base = sys_days{year{2026} / 8 / 7} + 12h + 3min + 7s;
  // The offset moves the clock shown, not the instant: 12:03 UTC reads 14:03 at +02:00 and 06:33
  // at -05:30. The last row crosses midnight, so the date has to change too.
  const std::tuple<system_clock::time_point, seconds, std::string> cases[] = {
      {base + 120ms, 2h, "2026-08-07T14:03:07.12+02:00"},
      {base + 120ms, 0s, "2026-08-07T12:03:07.12Z"},
      {base, -(5h + 30min), "2026-08-07T06:33:07-05:30"},
      {base + nanoseconds(1), 0s, "2026-08-07T12:03:07.000000001Z"},
      {base + 13h, 0s, "2026-08-08T01:03:07Z"},
  };
  for (const auto& [time, offset, text] : cases)
    EXPECT_EQ(timefmt::Rfc3339Nano(time, offset), text);
  // The fraction is cut off, not rounded: 999 ms do not turn second 07 into 08.
  EXPECT_EQ(timefmt::Rfc3339(base + 999ms, 1h), "2026-08-07T13:03:07+01:00");
  EXPECT_EQ(timefmt::SlashDateTime(base, -1h), "2026/08/07 11:03:07");
  // Half a second before 1970 the clock's count is negative. Rounding toward zero would show
  // 00:00:00 of the next day.
  EXPECT_EQ(timefmt::Rfc3339(sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s + 500ms, 0s),
            "1969-12-31T23:59:59Z");
}

TEST(JsonWriterTest, WireRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"a&b", R"("a\u0026b")"},
      {"<script>", R"("\u003cscript\u003e")"},
      {"quote\" back\\ nl\n tab\t bell\x07", R"("quote\" back\\ nl\n tab\t bell\u0007")"},
      {"gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""},
      {"bad\xff"
       "byte",
       "\"bad\xef\xbf\xbd"
       "byte\""},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& [text, expected] : cases) {
    std::string out;
    json::AppendString(out, text);
    EXPECT_EQ(out, expected);
  }
}

TEST(JsonWriterTest, OrderedObjectsAndParsedValues) {
  json::JsonWriter writer;
  // Keys written through the writer keep the order of the calls, so "z" stays before "a". The
  // parsed value comes out with sorted keys, and its 1.0 is written as 1.
  writer.BeginObject()
      .Key("z")
      .String("first")
      .Key("a")
      .Int(-3)
      .Key("list")
      .StringArray({"x", "y"})
      .Key("data")
      .Value(nlohmann::json::parse(R"([{"b":"1","a":"2","n":1.0,"f":1.5}])"))
      .Key("none")
      .Null()
      .Key("ok")
      .Bool(true)
      .EndObject();
  EXPECT_EQ(
      writer.Text(),
      R"({"z":"first","a":-3,"list":["x","y"],"data":[{"a":"2","b":"1","f":1.5,"n":1}],"none":null,"ok":true})");
}

TEST(TextTest, QuoteAndUnicodeSpace) {
  EXPECT_EQ(strings::Quote("plain"), R"("plain")");
  EXPECT_EQ(strings::Quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\x01")");
  // Unlike the JSON writer, Quote shows an invalid byte as a hex escape instead of replacing it.
  EXPECT_EQ(strings::Quote("\xff"), R"("\xff")");
  EXPECT_EQ(strings::Quote("\xc3\xa9"), "\"\xc3\xa9\"");
  // U+00A0 and U+3000 are trimmed along with the ASCII white space, while the space between x and
  // y stays.
  EXPECT_EQ(strings::TrimSpace("\xc2\xa0 \t x y \xe3\x80\x80\n"), "x y");
  // The run around U+2003 counts as one separator; neither runs nor the ends give empty fields.
  EXPECT_EQ(strings::Fields("  a\t\tb \xe2\x80\x83 c "),
            (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(UtfTest, RoundTripsAndReplacesInvalidInput) {
  // One character each of one, two, three and four bytes.
  const std::string text = "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80";
  EXPECT_EQ(utf::FromUtf16(utf::ToUtf16(text)), text);
  EXPECT_EQ(utf::Narrow(utf::Widen(text)), text);
  EXPECT_EQ(utf::ToUtf16("\xf0\x9f\x98\x80").size(), 2u) << "a surrogate pair";
  EXPECT_EQ(utf::Sanitize("a\xc0\xafz"), "a\xef\xbf\xbd\xef\xbf\xbdz")
      << "overlong encodings are invalid";
  EXPECT_EQ(utf::Sanitize("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")
      << "surrogates are invalid";
  EXPECT_EQ(utf::FromUtf16(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  // A U+FFFD that is really in the text must not be mistaken for a decoding failure.
  EXPECT_TRUE(utf::IsValid("\xef\xbf\xbd"));
  EXPECT_FALSE(utf::IsValid("\xe6\x97"));
}

}  // namespace
}  // namespace kelvarin

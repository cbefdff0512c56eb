/*
 * Checks the JSON string escapes and the JsonWriter call chain against exact output text. The
 * first two tests compare with literals written by hand. The last one feeds the same input to
 * json::AppendString and to a reference encoder and demands identical bytes, so neither output is
 * judged on its own there.
 */
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/reference_json.hpp"

namespace kelvarin {
namespace {

TEST(JsonWriterTest, WireRules) {
  // The "bad\xff" literal is split before "byte" because a hex escape swallows each hex digit that
  // follows it, and b is one.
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
  // Keys given to the writer keep call order, so z stays before a, while the parsed object comes
  // out sorted, and its 1.0 is written as 1.
  EXPECT_EQ(
      writer.Text(),
      R"({"z":"first","a":-3,"list":["x","y"],"data":[{"a":"2","b":"1","f":1.5,"n":1}],"none":null,"ok":true})");
}

// The string encoder copies runs of plain bytes at once; its output must stay that of the
// former one-code-point-at-a-time encoder for every kind of byte, and for random byte soup.
TEST(JsonWriterTest, StringsMatchTheFormerEncoder) {
  // Besides each escaped character, the list has a genuine U+FFFD next to input that must turn
  // into one: a cut-off sequence, a surrogate, an overlong form and a value above U+10FFFF.
  std::vector<std::string> texts = {"",
                                    "plain",
                                    "<>&\"\\\n\r\t\b\f\x01\x1f\x7f",
                                    "\xe2\x80\xa8\xe2\x80\xa9",
                                    "\xef\xbf\xbd replacement",
                                    "\xf0\x9f\x98\x80 emoji",
                                    "\xc3\xa9\xc3",
                                    "\xed\xa0\x80 surrogate",
                                    "\xc0\xaf overlong",
                                    "\xf4\x90\x80\x80 too large",
                                    "\xff\xfe\x80"};
  // The fixed seed gives the same bytes on each run with a given standard library, so a failure
  // can be reproduced.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 2000; ++i) {
    // Lengths cycle from 0 to 36, which puts the end of the text at many different points within a
    // sequence.
    std::string soup(static_cast<std::size_t>(i % 37), '\0');
    for (char& c : soup) c = static_cast<char>(byte(random));
    texts.push_back(std::move(soup));
  }
  for (const std::string& text : texts) {
    std::string fast;
    std::string former;
    json::AppendString(fast, text);
    testing::reference::AppendString(former, text);
    ASSERT_EQ(fast, former) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace kelvarin

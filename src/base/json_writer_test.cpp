#include "base/json_writer.hpp"

#include <gtest/gtest.h>

namespace kelvarin {
namespace {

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

}  // namespace
}  // namespace kelvarin

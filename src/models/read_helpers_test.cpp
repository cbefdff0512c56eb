/*
 * Checks the reading helpers directly on small JSON texts: where a chain stops, what a failed list
 * leaves behind, how Decode joins parsing and reading, and which offset is reported for a NUL
 * byte.
 */
#include "models/read_helpers.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kelvarin::models {
namespace {

TEST(ModelReadHelpersTest, FirstErrorSticksAndLaterFieldsAreNotRead) {
  // Both b and d have the wrong type for their reads. The message naming rec.b shows that the
  // later failure at d did not replace the first one.
  const nlohmann::json value = nlohmann::json::parse(R"({"a":"x","b":7,"c":"y","d":"z"})");
  std::string a, b, c;
  std::int64_t d = 0;
  const Status status =
      ObjectReader(value, "rec").Text("a", a).Text("b", b).Text("c", c).Int("d", d).Done();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(), R"(cannot decode "rec.b": expected string, found number)");
  EXPECT_EQ(a, "x");
  EXPECT_EQ(c, "") << "reading stops at the first error";
}

TEST(ModelReadHelpersTest, FailedListLeavesTargetUntouched) {
  // Two good items come before the bad one, so this would catch a reader that writes items into
  // out as it goes.
  const nlohmann::json value = nlohmann::json::parse(R"(["a", "b", 3])");
  std::vector<std::string> out{"kept"};
  const Status status = ReadList(value, "list", out, ReadText);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(), R"(cannot decode "list[2]": expected string, found number)");
  EXPECT_EQ(out, std::vector<std::string>{"kept"});
}

TEST(ModelReadHelpersTest, DecodeWrapsParseAndRead) {
  const auto read_name = [](const nlohmann::json& value, std::string_view path, std::string& out) {
    return ObjectReader(value, std::string(path)).Text("name", out).Done();
  };
  const Result<std::string> good = Decode<std::string>(R"({"name":"n"})", read_name);
  ASSERT_TRUE(good.ok()) << good.error().Message();
  EXPECT_EQ(*good, "n");
  // A second document after a complete one already fails in ParseJson, so read_name is not called.
  const Result<std::string> bad = Decode<std::string>(R"({"name":"n"}{})", read_name);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), kErrDecode));
  EXPECT_EQ(bad.error().Message().rfind("invalid JSON: parse error", 0), 0u)
      << "the library's exception tag is dropped: " << bad.error().Message();
}

// The JSON parser takes a NUL byte for the end of its input: what followed one was ignored.
TEST(ModelReadHelpersTest, ANulByteAnywhereMakesTheTextInvalid) {
  using std::string_literals::operator""s;
  // The s suffix keeps the bytes after the NUL. In the second case the text before it is 7 bytes
  // long, and the invalid byte behind it does not matter because the NUL check runs before the
  // UTF-8 repair.
  const std::pair<std::string, std::size_t> cases[] = {
      {"[1]\0garbage"s, 3},
      {"{\"a\":1}\0\xff"s, 7},
      {"[\"a\0b\"]"s, 3},
      {"\0"s, 0},
  };
  for (const auto& [text, offset] : cases) {
    const Result<nlohmann::json> parsed = ParseJson(text);
    ASSERT_FALSE(parsed.ok()) << offset;
    EXPECT_TRUE(Is(parsed.error(), kErrDecode));
    EXPECT_EQ(parsed.error().Message(),
              "invalid JSON: NUL byte at offset " + std::to_string(offset));
  }
}

}  // namespace
}  // namespace kelvarin::models

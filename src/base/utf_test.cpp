#include "base/utf.hpp"

#include <gtest/gtest.h>

namespace kelvarin {
namespace {

TEST(UtfTest, RoundTripsAndReplacesInvalidInput) {
  const std::string text = "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80";
  EXPECT_EQ(utf::FromUtf16(utf::ToUtf16(text)), text);
  EXPECT_EQ(utf::Narrow(utf::Widen(text)), text);
  EXPECT_EQ(utf::ToUtf16("\xf0\x9f\x98\x80").size(), 2u) << "a surrogate pair";
  EXPECT_EQ(utf::Sanitize("a\xc0\xafz"), "a\xef\xbf\xbd\xef\xbf\xbdz")
      << "overlong encodings are invalid";
  EXPECT_EQ(utf::Sanitize("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")
      << "surrogates are invalid";
  EXPECT_EQ(utf::FromUtf16(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  EXPECT_TRUE(utf::IsValid("\xef\xbf\xbd"));
  EXPECT_FALSE(utf::IsValid("\xe6\x97"));
}

}  // namespace
}  // namespace kelvarin

/*
 * Checks Quote's escapes and the handling of Unicode white space.
 */
#include "base/strings.hpp"

#include <gtest/gtest.h>

namespace kelvarin {
namespace {

TEST(TextTest, QuoteAndUnicodeSpace) {
  EXPECT_EQ(strings::Quote("plain"), R"("plain")");
  EXPECT_EQ(strings::Quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\x01")");
  EXPECT_EQ(strings::Quote("\xff"), R"("\xff")");
  EXPECT_EQ(strings::Quote("\xc3\xa9"), "\"\xc3\xa9\"");
  // A no-break space in front and an ideographic space behind make both trimming directions cross
  // multi-byte characters.
  EXPECT_EQ(strings::TrimSpace("\xc2\xa0 \t x y \xe3\x80\x80\n"), "x y");
  EXPECT_EQ(strings::Fields("  a\t\tb \xe2\x80\x83 c "),
            (std::vector<std::string_view>{"a", "b", "c"}));
}

}  // namespace
}  // namespace kelvarin

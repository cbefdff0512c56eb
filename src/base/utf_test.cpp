/*
 * Checks UTF conversion and the handling of invalid bytes, for whole texts and for texts cut into
 * pieces. Sanitize of the whole text serves as the reference for StreamSanitizer, so the piecewise
 * test needs no expected strings of its own.
 */
#include "base/utf.hpp"

#include <gtest/gtest.h>

namespace kelvarin {
namespace {

TEST(UtfTest, RoundTripsAndReplacesInvalidInput) {
  const std::string text = "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80";
  EXPECT_EQ(utf::FromUtf16(utf::ToUtf16(text)), text);
  EXPECT_EQ(utf::Narrow(utf::Widen(text)), text);
  EXPECT_EQ(utf::ToUtf16("\xf0\x9f\x98\x80").size(), 2u) << "a surrogate pair";
  // C0 cannot lead a sequence and AF is then a stray continuation byte, so two bytes give two
  // replacements.
  EXPECT_EQ(utf::Sanitize("a\xc0\xafz"), "a\xef\xbf\xbd\xef\xbf\xbdz")
      << "overlong encodings are invalid";
  // The three bytes would decode to U+D800; decoding restarts after each byte, hence three
  // replacements.
  EXPECT_EQ(utf::Sanitize("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")
      << "surrogates are invalid";
  EXPECT_EQ(utf::FromUtf16(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  EXPECT_TRUE(utf::IsValid("\xef\xbf\xbd"));
  // Two bytes of a three-byte sequence: text that ends too early is invalid, even if more could
  // follow.
  EXPECT_FALSE(utf::IsValid("\xe6\x97"));
}

// Sanitizing a text that arrives in pieces gives Sanitize of the whole, wherever it is cut.
TEST(UtfTest, StreamSanitizerMatchesSanitizeForEveryCut) {
  // Mixes whole sequences of each length with stray bytes, endings that break off, encoded
  // surrogates, overlong and too large forms, and a lead byte followed directly by another lead.
  const std::string texts[] = {"plain ascii",
                               "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80z",
                               "\xff\xfe\xc3",
                               "\xe2\x82",
                               "x\xf0\x9f\x98",
                               "\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80",
                               "\xc3\xc3\xa9\xe2\x82\xac\xf0"};
  for (const std::string& text : texts) {
    const std::string expected = utf::Sanitize(text);
    // Both cuts run from 0 to the full length and may coincide, so empty pieces at the start,
    // middle and end are tried as well, along with sequences spread over three pieces.
    for (std::size_t first = 0; first <= text.size(); ++first) {
      for (std::size_t second = first; second <= text.size(); ++second) {
        utf::StreamSanitizer sanitizer;
        std::string out;
        sanitizer.Feed(std::string_view(text).substr(0, first), out);
        sanitizer.Feed(std::string_view(text).substr(first, second - first), out);
        sanitizer.Feed(std::string_view(text).substr(second), out);
        sanitizer.Finish(out);
        ASSERT_EQ(out, expected) << ::testing::PrintToString(text) << " cut at " << first << " and "
                                 << second;
      }
    }
  }
}

TEST(UtfTest, CompletePrefixLengthLeavesOutOnlyACutOffSequence) {
  // The expected length counts the bytes that can be passed on now. Just a valid lead with too few
  // bytes after it is left out; C3 A9 C3 therefore gives 2.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"a \xe2\x80\x94", 5},    // ends with a whole em dash
      {"a \xe2\x80", 2},        // two bytes of three
      {"a \xe2", 2},            // its lead byte alone
      {"\xf0\x9f\x98", 0},      // three bytes of four
      {"\xf0\x9f\x98\x80", 4},  // all four
      {"\xc3\xa9\xc3", 2},
      {"a\xff", 2},          // invalid, but nothing to wait for
      {"a\x80\x80\x80", 4},  // stray continuation bytes
  };
  for (const auto& [text, length] : cases) {
    EXPECT_EQ(utf::CompletePrefixLength(text), length) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace kelvarin

/*
 * Runs whole-name matching over a table of patterns, then checks that malformed patterns give an
 * error rather than a plain "no match".
 */
#include "base/glob.hpp"

#include <gtest/gtest.h>

namespace kelvarin::glob {
namespace {

TEST(GlobTest, MatchesShellStylePatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // In "a_failed_failed" the star first stops after "a", but name is left over once the pattern
  // ends, so it backtracks until the star holds "a_failed".
  const Case cases[] = {
      {"*_failed", "x.json_failed", true},
      {"*_failed", "x.json", false},
      {"*_failed", "_failed", true},
      {"*_failed", "a_failed_failed", true},
      {"*_failed", "x_failedx", false},
      {"batch-*.json", "batch-1.json", true},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybz", false},
      {"?.json", "x.json", true},
      {"?.json", "xy.json", false},
      {"?.json", "\xc3\xa9.json", true},  // é is one character
      {"[abc]_failed", "b_failed", true},
      {"[abc]_failed", "d_failed", false},
      {"[a-c]x", "bx", true},
      {"[^a-c]x", "bx", false},
      {"[!a-c]x", "dx", true},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"a\\b", "a\\b", true},
  };
  for (const Case& c : cases) {
    Result<bool> matched = Match(c.pattern, c.name);
    ASSERT_TRUE(matched.ok()) << c.pattern;
    EXPECT_EQ(*matched, c.matches) << c.pattern << " against " << c.name;
  }
}

TEST(GlobTest, AMalformedPatternFailsWhateverTheName) {
  // A class needs at least one member, so the ']' in "[]" is refused as its first; "[c-a]" fails
  // because its range runs backwards.
  for (const char* pattern :
       {"[", "x[ab", "[]", "[^]", "[a-]", "[-a]", "[c-a]", "*.json[", "a[]b"}) {
    EXPECT_FALSE(Validate(pattern).ok()) << pattern;
    // "x[ab" already differs from this name at the first character, yet must still report the
    // error.
    Result<bool> matched = Match(pattern, "no-match-needed");
    ASSERT_FALSE(matched.ok()) << pattern;
    EXPECT_TRUE(Is(matched.error(), kErrBadPattern));
  }
}

}  // namespace
}  // namespace kelvarin::glob

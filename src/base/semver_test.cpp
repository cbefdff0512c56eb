/*
 * Covers what Parse accepts and refuses, the full form that Text prints, and the order that
 * Compare gives through Less and Same.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace kelvarin::semver {
namespace {

TEST(SemverTest, ParsesLenientlyAndPrintsTheFullForm) {
  // Leading zeros are dropped from the three numbers, as in 05.019.1, though a numeric pre-release
  // identifier may not have them.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"5.19.0", "5.19.0"},
      {"v5.12.1", "5.12.1"},
      {"5.19", "5.19.0"},
      {"5", "5.0.0"},
      {"05.019.1", "5.19.1"},
      {"5.19.0-rc1", "5.19.0-rc1"},
      {"5.19.0-rc.1+build.7", "5.19.0-rc.1+build.7"},
      {"5.19.0+20240101", "5.19.0+20240101"},
      {"1.2-beta", "1.2.0-beta"},
  };
  for (const auto& [text, printed] : cases) {
    const std::optional<Version> version = Parse(text);
    ASSERT_TRUE(version.has_value()) << text;
    EXPECT_EQ(version->Text(), printed) << text;
  }
}

TEST(SemverTest, RejectsWhatIsNotAVersion) {
  // The long run of nines has only digits but exceeds 64 bits, and "vv5.1" fails because just one
  // v is stripped.
  for (const std::string_view text :
       {"", "v", "osqueryi", "5.19.0.1", "5..0", "5.x", "5.19.0-", "5.19.0+", "5.19.0-rc..1",
        "5.19.0-01", "5.19.0-r_c", "-5", "5.19 ", "99999999999999999999.0.0", "vv5.1"}) {
    EXPECT_FALSE(Parse(text).has_value()) << text;
  }
}

TEST(SemverTest, OrdersByPrecedence) {
  // Each version orders strictly before the next one.
  const std::string_view ascending[] = {
      "4.9.0",      "5.0.0-alpha",  "5.0.0-alpha.1", "5.0.0-alpha.beta",
      "5.0.0-beta", "5.0.0-beta.2", "5.0.0-beta.11", "5.0.0-rc.1",
      "5.0.0",      "5.9.0",        "5.12.1",        "5.19.0-rc1",
      "5.19.0",     "5.19.1",       "5.20.0",        "6.0.0"};
  // Neighbours are checked in both directions, so a pair that compared equal would fail too. The
  // beta.2 and beta.11 pair fails if numbers are compared as text.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const Version lower = *Parse(ascending[i]);
    const Version higher = *Parse(ascending[i + 1]);
    EXPECT_TRUE(Less(lower, higher)) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_FALSE(Less(higher, lower)) << ascending[i + 1] << " < " << ascending[i];
  }
}

TEST(SemverTest, BuildTextDoesNotTakePartInEquality) {
  EXPECT_TRUE(Same(*Parse("5.19.0+abc"), *Parse("5.19.0")));
  EXPECT_TRUE(Same(*Parse("v5.19"), *Parse("5.19.0")));
  // Unlike build text, a pre-release makes versions differ.
  EXPECT_FALSE(Same(*Parse("5.19.0-rc1"), *Parse("5.19.0")));
}

}  // namespace
}  // namespace kelvarin::semver

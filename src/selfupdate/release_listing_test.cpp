/*
 * Checks the release list parser on one complete entry and on texts that hold a NUL byte.
 */
#include "selfupdate/release_listing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin::selfupdate {
namespace {

TEST(ReleaseListingTest, ReadsTheFieldsTheClientUses) {
  // The null body must read as empty text, and the unused field "id" must do no harm.
  const Result<std::vector<ListedRelease>> releases = ParseReleaseListing(
      R"([{"tag_name":"v1.4.0","draft":false,"prerelease":true,"body":null,"html_url":"https://h",)"
      R"("assets":[{"name":"checksums.txt","browser_download_url":"https://d"}],"id":7}])");
  ASSERT_TRUE(releases.ok()) << releases.error().Message();
  ASSERT_EQ(releases->size(), 1u);
  const ListedRelease& release = releases->front();
  EXPECT_EQ(release.tag, "v1.4.0");
  EXPECT_FALSE(release.draft);
  EXPECT_TRUE(release.prerelease);
  EXPECT_EQ(release.notes, "");
  EXPECT_EQ(release.page_url, "https://h");
  ASSERT_EQ(release.assets.size(), 1u);
  EXPECT_EQ(release.assets[0].name, "checksums.txt");
  EXPECT_EQ(release.assets[0].download_url, "https://d");
}

// The JSON parser takes a NUL byte for the end of its input: what followed one was ignored.
TEST(ReleaseListingTest, TextHoldingANulByteIsNotValidJson) {
  using std::string_literals::operator""s;
  // The first two texts are valid JSON up to the NUL, so a parser stopping there would accept
  // them. The s suffix keeps the NUL bytes in the strings.
  for (const std::string& text :
       {R"([{"tag_name":"v1"}])"s + '\0' + "garbage", "[]\0\xff"s, "\0"s}) {
    const Result<std::vector<ListedRelease>> releases = ParseReleaseListing(text);
    ASSERT_FALSE(releases.ok());
    EXPECT_EQ(releases.error().Message(), "release list: not valid JSON");
  }
}

}  // namespace
}  // namespace kelvarin::selfupdate

/*
 * Runs VersionOfTag and SelectLatest over tables of tags and listings built in memory, with no
 * server involved. Small helpers build the releases, and each case names the version and asset it
 * expects, an empty version meaning that nothing may be selected. The selected indexes are
 * followed back into the listing, so a right version with a wrong asset still fails. The queries
 * set no platform of their own, and the expected assets are all Windows builds.
 */
#include "selfupdate/release_selection.hpp"

#include <gtest/gtest.h>

namespace kelvarin::selfupdate {
namespace {

TEST(ReleaseSelectionTest, ATagIsReadFromItsFirstThreeNumbersOn) {
  const std::pair<std::string, std::string> cases[] = {
      {"1.4.0", "1.4.0"},
      {"v1.4.0", "1.4.0"},
      {"collector-v10.20.30", "10.20.30"},
      {"v1.5.0-rc.1", "1.5.0-rc.1"},
      {"v1.5.0+build.7", "1.5.0+build.7"},
      {"release 2.0.1-beta", "2.0.1-beta"},
      {"v1.4", ""},
      {"latest", ""},
      {"v1.4.0.1", ""},
      {"v01.4.0", ""},
      {"v1.4.0_windows", ""},
      {"v1.4.0-", ""},
  };
  for (const auto& [tag, version] : cases) {
    const std::optional<semver::Version> read = VersionOfTag(tag);
    // A failed read becomes the empty string, so both kinds of case share one comparison.
    EXPECT_EQ(read ? read->Text() : "", version) << tag;
  }
}

// Name and download address end alike here, so these cases do not tell which of the two was
// matched.
ListedRelease ListedOf(std::string tag, std::vector<std::string> asset_names) {
  ListedRelease release{.tag = std::move(tag)};
  for (std::string& name : asset_names)
    release.assets.push_back({name, "https://downloads.example/" + name});
  return release;
}

ListedRelease Marked(ListedRelease release, bool draft, bool prerelease) {
  release.draft = draft;
  release.prerelease = prerelease;
  return release;
}

// One row of the table below; version and asset are left empty together when nothing should be
// selected.
struct SelectionCase {
  std::string name;
  std::vector<ListedRelease> releases;
  bool allow_prerelease = false;
  std::string version{};  // empty: nothing selected
  std::string asset{};
};

// "v1.10.0" stands between "v1.2.0" and "v1.9.9" because comparing tags as text, or taking the
// first or last entry, would pick a wrong one.
TEST(ReleaseSelectionTest, PicksTheHighestAcceptableBuildOfThePlatform) {
  const std::string amd64 = "c_windows_amd64.exe";
  const std::string x86_64 = "c_windows_x86_64.exe";
  const SelectionCase cases[] = {
      {"highest version, whatever the order",
       {ListedOf("v1.2.0", {amd64}), ListedOf("v1.10.0", {amd64}), ListedOf("v1.9.9", {amd64})},
       false,
       "1.10.0",
       amd64},
      {"drafts are never taken",
       {Marked(ListedOf("v2.0.0", {amd64}), true, false), ListedOf("v1.0.0", {amd64})},
       true,
       "1.0.0",
       amd64},
      {"marked prereleases only when allowed",
       {Marked(ListedOf("v2.0.0", {amd64}), false, true), ListedOf("v1.0.0", {amd64})},
       false,
       "1.0.0",
       amd64},
      {"marked prereleases allowed",
       {Marked(ListedOf("v2.0.0", {amd64}), false, true), ListedOf("v1.0.0", {amd64})},
       true,
       "2.0.0",
       amd64},
      {"a prerelease tag on an unmarked release is left to the updater",
       {ListedOf("v1.5.0-rc.1", {amd64}), ListedOf("v1.4.0", {amd64})},
       false,
       "1.5.0-rc.1",
       amd64},
      {"tags without a version are ignored",
       {ListedOf("nightly", {amd64}), ListedOf("v1.4", {amd64}), ListedOf("v1.0.0", {amd64})},
       false,
       "1.0.0",
       amd64},
      {"releases without a build are ignored",
       {ListedOf("v2.0.0", {"c_linux_amd64", "checksums.txt"}), ListedOf("v1.0.0", {amd64})},
       false,
       "1.0.0",
       amd64},
      {"x86_64 only when no release has amd64",
       {ListedOf("v2.0.0", {x86_64}), ListedOf("v1.0.0", {amd64})},
       false,
       "1.0.0",
       amd64},
      {"x86_64 when nothing else",
       {ListedOf("v2.0.0", {x86_64}), ListedOf("v1.0.0", {x86_64})},
       false,
       "2.0.0",
       x86_64},
      {"the first matching asset of the release",
       {ListedOf("v1.0.0", {"README.md", "c_windows_amd64.zip", amd64})},
       false,
       "1.0.0",
       "c_windows_amd64.zip"},
      {"nothing for the platform", {ListedOf("v1.0.0", {"c_darwin_arm64"})}, false, "", ""},
      {"no releases", {}, false, "", ""},
  };
  for (const SelectionCase& c : cases) {
    const ReleaseQuery query{
        .owner = "kelvarin", .repository = "collector", .allow_prerelease = c.allow_prerelease};
    const std::optional<Selection> selected = SelectLatest(c.releases, query);
    // Asserted before the result is used: a case that expects nothing then ends at the continue
    // below, and the others can read the selection.
    ASSERT_EQ(selected.has_value(), !c.version.empty()) << c.name;
    if (!selected) continue;
    EXPECT_EQ(selected->version.Text(), c.version) << c.name;
    EXPECT_EQ(c.releases[selected->release].assets[selected->asset].name, c.asset) << c.name;
  }
}

// The name "installer" tells nothing about the platform, so the match and the architecture "amd64"
// can come only from the address.
TEST(ReleaseSelectionTest, AnAssetNamedOtherwiseIsKnownByItsDownloadAddress) {
  ListedRelease release{.tag = "v1.0.0"};
  release.assets.push_back({"installer", "https://downloads.example/c_windows_amd64.exe"});
  const std::optional<Selection> selected =
      SelectLatest({release}, ReleaseQuery{.owner = "o", .repository = "r"});
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->asset, 0u);
  EXPECT_EQ(selected->arch, "amd64");
}

}  // namespace
}  // namespace kelvarin::selfupdate

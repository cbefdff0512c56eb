/*
 * Tests the lookup of a pin by version, operating system and architecture on a small table of its
 * own, then spot-checks the built-in table. The failure texts are compared in full because they
 * tell the reader which entry or build setting to add.
 */
#include "installer/pins.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kelvarin::installer {
namespace {

TEST(PinsTest, ResolvePinNamesWhatIsMissing) {
  // The amd64 pin has no digest but names its setting; the arm64 pin has a digest and leaves the
  // setting at its empty default.
  const PinTable pins = {{"5.19.0",
                          {{{"windows", "amd64"}, {"https://h/a.zip", "", "SOME_SETTING"}},
                           {{"windows", "arm64"}, {"https://h/b.zip", std::string(64, 'a')}}}}};
  // One row for each way to fail, in the order version, platform, digest.
  const std::pair<std::array<std::string_view, 3>, std::string_view> failures[] = {
      {{"5.18.0", "windows", "arm64"},
       "no osquery pins registered for version 5.18.0; add an entry to osqueryPins before using "
       "this version"},
      {{"5.19.0", "windows", "386"},
       "no osquery pin for version 5.19.0 on windows/386; add an entry to osqueryPins to enable "
       "this platform"},
      {{"5.19.0", "windows", "amd64"},
       "no sha256 pinned for osquery 5.19.0 on windows/amd64: this build was configured without "
       "SOME_SETTING"},
  };
  for (const auto& [args, message] : failures) {
    Result<AssetPin> pin = ResolvePin(pins, args[0], args[1], args[2]);
    ASSERT_FALSE(pin.ok()) << message;
    EXPECT_EQ(pin.error().Message(), message);
  }
  Result<AssetPin> found = ResolvePin(pins, "5.19.0", "windows", "arm64");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->url, "https://h/b.zip");
}

TEST(PinsTest, TheBuiltInTableHoldsTheReleaseAssetsOfSixPlatforms) {
  const PinTable& pins = BuiltInPins();
  ASSERT_EQ(pins.size(), 1u);
  const auto& release = pins.at("5.19.0");
  EXPECT_EQ(release.size(), 6u);
  const AssetPin& arm = release.at({"windows", "arm64"});
  EXPECT_EQ(arm.url,
            "https://github.com/osquery/osquery/releases/download/5.19.0/"
            "osquery-5.19.0.windows_arm64.zip");
  EXPECT_EQ(arm.sha256, "298f4dfb2dad2bdf666b337d9d258c4bcc5254ad546c4710b24fcc864096c587");
  // Both darwin architectures share one download.
  EXPECT_EQ(release.at({"darwin", "amd64"}).url, release.at({"darwin", "arm64"}).url);
  // An empty digest is allowed because a build may lack the setting that supplies it. One that is
  // present must have the 64 digits of a SHA-256.
  for (const auto& [platform, pin] : release) {
    EXPECT_TRUE(pin.sha256.empty() || pin.sha256.size() == 64) << platform.os << platform.arch;
  }
}

}  // namespace
}  // namespace kelvarin::installer

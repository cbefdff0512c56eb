/*
 * Pins the naming rules with tables of names and expected answers, one test per function. Many of
 * the rows that must fail are one step away from a match, such as a missing separator or an extra
 * ending, so loosening a rule shows up here. No files or fakes are needed, as the functions work
 * on strings alone.
 */
#include "selfupdate/asset_names.hpp"

#include <gtest/gtest.h>

namespace kelvarin::selfupdate {
namespace {

TEST(AssetNamesTest, APlatformBuildIsKnownByTheEndOfItsNameInAnyCase) {
  struct Case {
    std::string name;
    std::optional<AssetFormat> format;  // nothing: not the windows/amd64 build
  };
  // ".tar" and ".msi" are not in the extension table, so they stay on the stem and hide the
  // platform; ".zip.sig" fails the same way. "windows.amd64" and "windowsamd64" lack the "_" or
  // "-" between os and arch.
  const Case cases[] = {
      {"kelvarin-collector_windows_amd64.exe", AssetFormat::kExecutable},
      {"kelvarin-collector-windows-amd64", AssetFormat::kExecutable},
      {"KELVARIN-COLLECTOR_WINDOWS_AMD64.EXE", AssetFormat::kExecutable},
      {"collector_1.4.0_windows_amd64.zip", AssetFormat::kZip},
      {"collector_windows_amd64.exe.zip", AssetFormat::kZip},
      {"collector_windows_amd64.tar.gz", AssetFormat::kTarGzip},
      {"collector_windows_amd64.tgz", AssetFormat::kTarGzip},
      {"collector_windows_amd64.exe.gz", AssetFormat::kGzip},
      {"collector_windows_amd64.gzip", AssetFormat::kGzip},
      {"collector_windows_amd64.tar.xz", AssetFormat::kUnsupported},
      {"collector_windows_amd64.xz", AssetFormat::kUnsupported},
      {"collector_windows_amd64.bz2", AssetFormat::kUnsupported},
      {"collector_windows_amd64.msi", std::nullopt},
      {"collector_windows_amd64.tar", std::nullopt},
      {"collector_windows.amd64", std::nullopt},
      {"collector_windowsamd64", std::nullopt},
      {"collector_linux_amd64", std::nullopt},
      {"collector_windows_arm64.zip", std::nullopt},
      {"collector_windows_amd64.zip.sig", std::nullopt},
      {"checksums.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<PlatformAsset> matched = MatchPlatformAsset(c.name, "windows", "amd64");
    // Stops the test when only one side has a value, so `c.format` is not dereferenced empty
    // below.
    ASSERT_EQ(matched.has_value(), c.format.has_value()) << c.name;
    if (matched) {
      EXPECT_EQ(matched->format, *c.format) << c.name;
    }
  }
  // This arch has an underscore of its own, which does no harm because os, separator and arch are
  // compared as one string. The extension comes from the table, hence in lower case.
  EXPECT_EQ(MatchPlatformAsset("c_Windows_X86_64.TAR.GZ", "windows", "x86_64")->extension,
            ".tar.gz");
}

TEST(AssetNamesTest, Amd64IsAlsoPublishedAsX86_64) {
  EXPECT_EQ(ArchitectureNames("amd64"), (std::vector<std::string>{"amd64", "x86_64"}));
  EXPECT_EQ(ArchitectureNames("arm64"), (std::vector<std::string>{"arm64"}));
}

TEST(AssetNamesTest, AnArchivedExecutableIsNamedAfterTheInstalledOne) {
  const ExecutableNaming naming{"kelvarin-collector", "1.4.0", "windows", "amd64"};
  // The "x86_64" row fails because the arch is matched literally, without the second name
  // ArchitectureNames would give. "Kelvarin-Collector.exe" fails on case alone.
  const std::pair<std::string, bool> cases[] = {
      {"kelvarin-collector", true},
      {"kelvarin-collector.exe", true},
      {"kelvarin-collector_1.4.0.exe", true},
      {"kelvarin-collector-v1.4.0.exe", true},
      {"kelvarin-collector_v1.4.0_windows_amd64.exe", true},
      {"kelvarin-collector-1.4.0-windows-amd64", true},
      {"kelvarin-collector_windows-amd64.exe", true},
      {"dist/kelvarin-collector_1.4.0_windows_amd64/kelvarin-collector.exe", true},
      {"kelvarin-collector_1.3.9.exe", false},
      {"kelvarin-collector_windows_x86_64.exe", false},
      {"kelvarin-collector.exe.bak", false},
      {"kelvarin-collector-helper.exe", false},
      {"other-kelvarin-collector.exe", false},
      {"Kelvarin-Collector.exe", false},
      {"kelvarin-collector.exe/", false},
  };
  for (const auto& [entry, matches] : cases)
    EXPECT_EQ(IsExecutableEntry(entry, naming), matches) << entry;
}

}  // namespace
}  // namespace kelvarin::selfupdate

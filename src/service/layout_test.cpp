#include "service/layout.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kelvarin::service {
namespace {

TEST(LayoutTest, WindowsPathsFollowProgramDataAndProgramFiles) {
  const InstallLayout defaults = WindowsLayout("", "", "kelvarin-collector");
  EXPECT_EQ(defaults.home, "C:\\ProgramData\\Kelvarin");
  EXPECT_EQ(defaults.system_binary, "C:\\ProgramData\\Kelvarin\\bin\\KelvarinCollector.exe");
  EXPECT_EQ(defaults.environment_file, "C:\\ProgramData\\Kelvarin\\collector.env");
  EXPECT_EQ(defaults.osquery_primary, "C:\\ProgramData\\Kelvarin\\bin\\osqueryi.exe");
  EXPECT_EQ(defaults.osquery_fallbacks,
            (std::vector<std::string>{"C:\\Program Files\\osquery\\osqueryi.exe"}));

  const InstallLayout moved = WindowsLayout("D:\\Data\\", "E:\\Apps", "my-agent");
  EXPECT_EQ(moved.system_binary, "D:\\Data\\Kelvarin\\bin\\MyAgent.exe") << "no doubled separator";
  EXPECT_EQ(moved.osquery_fallbacks.at(0), "E:\\Apps\\osquery\\osqueryi.exe");
}

TEST(LayoutTest, PosixPathsFollowTheDataRoot) {
  const InstallLayout layout = PosixLayout("/srv/", "kelvarin-collector");
  EXPECT_EQ(layout.home, "/srv/kelvarin");
  EXPECT_EQ(layout.system_binary, "/srv/kelvarin/bin/kelvarin-collector");
  EXPECT_EQ(layout.environment_file, "/srv/kelvarin/collector.env");
  EXPECT_EQ(PosixLayout("", "x").home, "/var/lib/kelvarin");
}

TEST(LayoutTest, BinaryNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"kelvarin-collector", "KelvarinCollector"},
      {"a--b", "AB"},
      {"", ""},
      {"-lead", "Lead"},
      {"x", "X"},
      {"\xc3\xa9t\xc3\xa9-x", "\xc3\x89t\xc3\xa9X"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(NormalizeBinaryName(name), expected) << name;
  EXPECT_EQ(CapitalizeFirst("already Upper"), "Already Upper");
  EXPECT_EQ(CapitalizeFirst("9lives"), "9lives");
}

TEST(LayoutTest, OSQueryPathPrefersTheAgentsOwnCopy) {
  const std::string primary = "C:\\ProgramData\\Kelvarin\\bin\\osqueryi.exe";
  const std::string fallback = "C:\\Program Files\\osquery\\osqueryi.exe";
  const std::pair<std::set<std::string>, std::string> cases[] = {
      {{primary, fallback}, primary},
      {{fallback}, fallback},
      {{}, primary},
  };
  for (const auto& [existing, expected] : cases) {
    const auto exists = [&](const std::string& path) { return existing.contains(path); };
    EXPECT_EQ(ResolveOSQueryPath(primary, {fallback}, exists), expected);
  }
}

}  // namespace
}  // namespace kelvarin::service

/*
 * Checks the path rules with plain strings: no environment variable is read and no file needs to
 * exist, so the Windows rows hold on any platform. The table tests run each row through one
 * function and compare it with paths written out in full.
 */
#include "service/layout.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kelvarin::service {
namespace {

// `expected` is filled by position in the rows below, so its strings must follow the field order
// of InstallLayout; reordering those fields would shift the meaning of each row.
struct WindowsLayoutCase {
  std::string program_data;
  std::string program_files;
  std::string app_name;
  InstallLayout expected;
};

TEST(LayoutTest, WindowsPathsFollowProgramDataAndProgramFilesWithBackslashesOnly) {
  // The rows cover, in order, empty roots that select the defaults, forward slashes, a trailing
  // backslash, repeated and mixed trailing separators, and a network path whose two leading
  // slashes must survive.
  const WindowsLayoutCase cases[] = {
      {"",
       "",
       "kelvarin-collector",
       {"C:\\ProgramData\\Kelvarin",
        "C:\\ProgramData\\Kelvarin\\bin",
        "C:\\ProgramData\\Kelvarin\\bin\\KelvarinCollector.exe",
        "C:\\ProgramData\\Kelvarin\\collector.env",
        "C:\\ProgramData\\Kelvarin\\bin\\osqueryi.exe",
        {"C:\\Program Files\\osquery\\osqueryi.exe"}}},
      {"C:/ProgramData",
       "C:/Program Files",
       "kelvarin-collector",
       {"C:\\ProgramData\\Kelvarin",
        "C:\\ProgramData\\Kelvarin\\bin",
        "C:\\ProgramData\\Kelvarin\\bin\\KelvarinCollector.exe",
        "C:\\ProgramData\\Kelvarin\\collector.env",
        "C:\\ProgramData\\Kelvarin\\bin\\osqueryi.exe",
        {"C:\\Program Files\\osquery\\osqueryi.exe"}}},
      {"D:\\Data\\",
       "E:\\Apps",
       "my-agent",
       {"D:\\Data\\Kelvarin",
        "D:\\Data\\Kelvarin\\bin",
        "D:\\Data\\Kelvarin\\bin\\MyAgent.exe",
        "D:\\Data\\Kelvarin\\collector.env",
        "D:\\Data\\Kelvarin\\bin\\osqueryi.exe",
        {"E:\\Apps\\osquery\\osqueryi.exe"}}},
      {"D:/Data//",
       "E:\\Apps/",
       "x",
       {"D:\\Data\\Kelvarin",
        "D:\\Data\\Kelvarin\\bin",
        "D:\\Data\\Kelvarin\\bin\\X.exe",
        "D:\\Data\\Kelvarin\\collector.env",
        "D:\\Data\\Kelvarin\\bin\\osqueryi.exe",
        {"E:\\Apps\\osquery\\osqueryi.exe"}}},
      {"//server/share/data",
       "",
       "x",
       {"\\\\server\\share\\data\\Kelvarin",
        "\\\\server\\share\\data\\Kelvarin\\bin",
        "\\\\server\\share\\data\\Kelvarin\\bin\\X.exe",
        "\\\\server\\share\\data\\Kelvarin\\collector.env",
        "\\\\server\\share\\data\\Kelvarin\\bin\\osqueryi.exe",
        {"C:\\Program Files\\osquery\\osqueryi.exe"}}},
  };
  for (const WindowsLayoutCase& c : cases) {
    // Names the failing row by its two roots, since all rows share the checks below.
    SCOPED_TRACE(c.program_data + " | " + c.program_files);
    const InstallLayout layout = WindowsLayout(c.program_data, c.program_files, c.app_name);
    EXPECT_EQ(layout.home, c.expected.home);
    EXPECT_EQ(layout.bin, c.expected.bin);
    EXPECT_EQ(layout.system_binary, c.expected.system_binary);
    EXPECT_EQ(layout.environment_file, c.expected.environment_file);
    EXPECT_EQ(layout.osquery_primary, c.expected.osquery_primary);
    EXPECT_EQ(layout.osquery_fallbacks, c.expected.osquery_fallbacks);
  }
}

TEST(LayoutTest, PosixPathsFollowTheDataRoot) {
  // The trailing slash must not show up as "//" in the joined paths.
  const InstallLayout layout = PosixLayout("/srv/", "kelvarin-collector");
  EXPECT_EQ(layout.home, "/srv/kelvarin");
  EXPECT_EQ(layout.bin, "/srv/kelvarin/bin");
  EXPECT_EQ(layout.system_binary, "/srv/kelvarin/bin/kelvarin-collector");
  EXPECT_EQ(layout.environment_file, "/srv/kelvarin/collector.env");
  EXPECT_EQ(PosixLayout("", "x").home, "/var/lib/kelvarin");
}

TEST(LayoutTest, BinaryNames) {
  // Covers doubled and leading dashes, whose empty pieces vanish, and a first letter of two bytes:
  // U+00E9 becomes U+00C9, so c3 a9 turns into c3 89. The second such letter is not at the start
  // of a piece and stays small.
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
  // A digit has no capital form and passes through unchanged.
  EXPECT_EQ(CapitalizeFirst("9lives"), "9lives");
}

TEST(LayoutTest, OSQueryPathPrefersTheAgentsOwnCopy) {
  const std::string primary = "C:\\ProgramData\\Kelvarin\\bin\\osqueryi.exe";
  const std::string fallback = "C:\\Program Files\\osquery\\osqueryi.exe";
  // Each set lists the files that exist. With both present the primary wins; with none the primary
  // is still returned.
  const std::pair<std::set<std::string>, std::string> cases[] = {
      {{primary, fallback}, primary},
      {{fallback}, fallback},
      {{}, primary},
  };
  for (const auto& [existing, expected] : cases) {
    // Answers from the row's set in place of the disk.
    const auto exists = [&](const std::string& path) { return existing.contains(path); };
    EXPECT_EQ(ResolveOSQueryPath(primary, {fallback}, exists), expected);
  }
}

}  // namespace
}  // namespace kelvarin::service

/*
 * Checks the platform rules with table-driven cases and a fake probe, so the Windows, macOS and
 * Linux branches run on whatever machine builds the tests. Each case fills the probe with the
 * commands that succeed, the paths that exist and the environment, then compares the rule's answer
 * with the expected one. The folder removal test passes in a recording callback instead, so no
 * real folder is touched.
 */
#include "uninstall/platform_rules.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kelvarin::uninstall {
namespace {

// Answers from fixed sets; records the programs it was asked to run.
struct RulesProbe {
  // A command matches only as this exact line, program and arguments joined by single spaces, so a
  // changed flag or argument order in the rules makes the lookup fail.
  std::set<std::string> succeeding_runs;  // "program arg arg"
  std::set<std::string> paths;
  std::map<std::string, std::string> env;
  std::vector<std::string> runs;

  ProvenanceProbe Probe() {
    // The callbacks capture this, so the RulesProbe must stay alive and in place for as long as
    // the returned probe is used.
    return ProvenanceProbe{
        .RunSucceeds =
            [this](const std::string& program, const std::vector<std::string>& args) {
              std::string line = program;
              for (const std::string& arg : args) line += " " + arg;
              runs.push_back(line);
              return succeeding_runs.contains(line);
            },
        .PathExists = [this](const std::string& path) { return paths.contains(path); },
        .LookupEnv =
            [this](const std::string& name) {
              const auto found = env.find(name);
              // An unset variable reads as empty, as the probe's contract demands; the "windows
              // without ProgramFiles" case depends on it.
              return found == env.end() ? std::string() : found->second;
            }};
  }
};

// Pairs each positive sign of a package with a near miss. The "freebsd" case lets both Linux
// queries succeed and still expects false, which shows that the platform name is decided on before
// any query counts.
TEST(PlatformRulesTest, EachPlatformRecognisesItsOwnPackage) {
  const std::string linux_binary = "/var/lib/kelvarin/bin/kelvarin-collector";
  struct Case {
    std::string name;
    std::string platform;
    RulesProbe probe;
    bool bundled;
  };
  // The first case gives ProgramFiles a trailing backslash, while the file is listed with single
  // separators, so it passes only if the separator is stripped. The case without ProgramFiles
  // plants the file that an empty prefix would lead to and expects it to be ignored.
  Case cases[] = {
      {"windows msi", "windows",
       RulesProbe{{},
                  {"C:\\Program Files\\Kelvarin\\KelvarinCollector.exe"},
                  {{"ProgramFiles", "C:\\Program Files\\"}},
                  {}},
       true},
      {"windows, executable elsewhere", "windows",
       RulesProbe{{}, {"D:\\Kelvarin\\KelvarinCollector.exe"}, {{"ProgramFiles", "C:\\Apps"}}, {}},
       false},
      {"windows without ProgramFiles", "windows",
       RulesProbe{{}, {"\\Kelvarin\\KelvarinCollector.exe"}, {}, {}}, false},
      {"darwin pkg receipt", "darwin",
       RulesProbe{{"pkgutil --pkg-info io.kelvarin.collector"}, {}, {}, {}}, true},
      {"darwin seed", "darwin",
       RulesProbe{{}, {"/usr/local/kelvarin-collector/seed/kelvarin-collector"}, {}, {}}, true},
      {"darwin by hand", "darwin", RulesProbe{}, false},
      {"linux deb", "linux", RulesProbe{{"dpkg-query -S " + linux_binary}, {}, {}, {}}, true},
      {"linux rpm", "linux", RulesProbe{{"rpm -qf " + linux_binary}, {}, {}, {}}, true},
      {"linux by hand", "linux", RulesProbe{}, false},
      {"other", "freebsd",
       RulesProbe{{"dpkg-query -S " + linux_binary, "rpm -qf " + linux_binary}, {}, {}, {}}, false},
  };
  // The cases are taken by non-const reference because Probe() is not const: its callbacks write
  // to the RulesProbe they came from.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsBundledInstall(c.platform, linux_binary, c.probe.Probe()), c.bundled);
  }
}

// The two Linux cases differ only in whether the dpkg query succeeds. With no successful command
// at all the rpm wording is expected, since it is the fallback.
TEST(PlatformRulesTest, TheHintNamesTheWayThePackageIsRemoved) {
  struct Case {
    std::string platform;
    std::set<std::string> succeeding_runs;
    std::string hint;
  };
  const Case cases[] = {
      {"windows", {}, "Settings > Apps > Installed apps, or msiexec /x"},
      {"darwin", {}, "the uninstall.command shipped alongside the installer pkg"},
      {"linux",
       {"dpkg-query -S /usr/libexec/kelvarin-collector/kelvarin-collector"},
       "apt remove kelvarin-collector (or dpkg -r kelvarin-collector)"},
      {"linux", {}, "dnf remove kelvarin-collector (or rpm -e kelvarin-collector)"},
      {"plan9", {}, "your package manager"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform + " " + c.hint);
    RulesProbe probe{c.succeeding_runs, {}, {}, {}};
    EXPECT_EQ(PackageManagerHint(c.platform, probe.Probe()), c.hint);
  }
}

// The first two Windows cases show that the separators of the input are kept as they were. The
// third, "C:\KelvarinCollector.exe", must give "C:\" with its backslash. The comparison is of
// whole vectors, so the order of the Linux folders counts too.
TEST(PlatformRulesTest, DataDirsAreTheAgentsOwnFoldersOnly) {
  struct Case {
    std::string platform;
    std::string system_binary;
    std::vector<std::string> dirs;
  };
  const Case cases[] = {
      {"windows",
       "C:\\ProgramData\\Kelvarin\\bin\\KelvarinCollector.exe",
       {"C:\\ProgramData\\Kelvarin\\bin"}},
      {"windows",
       "C:/ProgramData/Kelvarin/bin/KelvarinCollector.exe",
       {"C:/ProgramData/Kelvarin/bin"}},
      {"windows", "C:\\KelvarinCollector.exe", {"C:\\"}},
      {"darwin", "/usr/local/bin/kelvarin-collector", {"/usr/local/libexec/kelvarin-collector"}},
      {"linux",
       "/var/lib/kelvarin/bin/kelvarin-collector",
       {"/var/lib/kelvarin-collector", "/usr/lib/kelvarin-collector",
        "/usr/libexec/kelvarin-collector"}},
      {"solaris", "/opt/kelvarin-collector", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform + " " + c.system_binary);
    EXPECT_EQ(AgentDataDirs(c.platform, c.system_binary), c.dirs);
  }
}

// The second of the three Linux folders fails, so the recorded list must end with it;
// "/usr/libexec/kelvarin-collector" must not be asked for.
TEST(PlatformRulesTest, RemovingTheDataDirsStopsAtTheFirstFailure) {
  std::vector<std::string> asked;
  const Status removed =
      RemoveAgentDataDir("linux", "/x", [&asked](const std::string& dir) -> Status {
        // Recorded before the failure is returned, so the refused folder appears in the list as
        // well.
        asked.push_back(dir);
        if (dir == "/usr/lib/kelvarin-collector") return Error("busy");
        return {};
      });
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().Message(), "busy");
  EXPECT_EQ(asked, (std::vector<std::string>{"/var/lib/kelvarin-collector",
                                             "/usr/lib/kelvarin-collector"}));
}

}  // namespace
}  // namespace kelvarin::uninstall

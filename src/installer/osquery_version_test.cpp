/*
 * Tests how an osquery version is found, read and judged. Parsing and the comparison rules are
 * checked on literal texts, detection against a scripted runner that starts no process, and the
 * search for the executable against real files with a changed PATH. The expected values assume a
 * pinned release of 5.19.0, so a new pin means new rows here.
 */
#include "installer/osquery_version.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path.hpp"
#include "platform/environment.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_runner.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::installer {
namespace {

// For literals known to parse; the result is dereferenced unchecked.
semver::Version V(std::string_view text) { return *semver::Parse(text); }

TEST(OSQueryVersionTest, TakesTheLastWordThatReadsAsAVersion) {
  // The fourth row shows that punctuation belongs to its word: "5.0.0-dirty)" does not parse, so
  // the search goes back to 4.9.0. The last row shows that a missing patch number is read as 0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"osqueryi version 5.19.0\n", "5.19.0"},
      {"osqueryd version v5.12.1", "5.12.1"},
      {"osquery 4.9.0 build 5.0.0-dirty words", "5.0.0-dirty"},
      {"osquery 4.9.0 (build 5.0.0-dirty)", "4.9.0"},
      {"  5.19\t", "5.19.0"},
  };
  for (const auto& [output, version] : cases) {
    Result<semver::Version> parsed = ParseOSQueryVersion(output);
    ASSERT_TRUE(parsed.ok()) << output;
    EXPECT_EQ(parsed->Text(), version) << output;
  }
  // The message quotes the trimmed output, so the outer spaces and the newline are gone and the
  // inner quotes are escaped.
  Result<semver::Version> none = ParseOSQueryVersion("  osqueryi has \"no\" version\n");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(),
            R"(no semantic version in osquery version output "osqueryi has \"no\" version")");
}

TEST(OSQueryVersionTest, DetectRunsVersionAndWrapsARunFailure) {
  testing::ScriptedRunner runner;
  runner.Answer("--version", std::string("osqueryi version 5.12.1\n"));
  EXPECT_EQ(DetectInstalledVersion(Context::Background(), runner, "/x/osqueryi")->Text(), "5.12.1");
  ASSERT_EQ(runner.Calls().size(), 1u);
  EXPECT_EQ(runner.Calls()[0].program, "/x/osqueryi");
  EXPECT_EQ(runner.Calls()[0].args, std::vector<std::string>{"--version"});

  runner.Answer("--version", Error("exit status 1"));
  Result<semver::Version> failed = DetectInstalledVersion(Context::Background(), runner, "/x/o");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "running /x/o --version: exit status 1");
}

TEST(OSQueryVersionTest, ReconcileDecisionTable) {
  const semver::Version pinned = PinnedVersion();
  // Build text does not count, so 5.19.0+build.3 is kept as the same release. A pre-release sorts
  // before its release, so 5.19.0-rc1 is upgraded.
  const std::pair<std::string_view, Decision> cases[] = {
      {"5.19.0", Decision::kKeep},
      {"5.19.0+build.3", Decision::kKeep},
      {"5.12.1", Decision::kUpgrade},
      {"5.19.0-rc1", Decision::kUpgrade},
      {"5.20.0", Decision::kKeep},
      {"4.9.0", Decision::kIncompatibleMajor},
      {"6.0.0", Decision::kIncompatibleMajor},
  };
  for (const auto& [installed, decision] : cases) {
    EXPECT_EQ(ReconcileDecision(V(installed), pinned), decision) << installed;
  }
}

TEST(OSQueryVersionTest, OnlyThePinnedReleaseIsOurs) {
  EXPECT_FALSE(IsOurs(std::nullopt));
  EXPECT_TRUE(IsOurs(V("5.19.0")));
  EXPECT_TRUE(IsOurs(V("5.19.0+abc")));
  EXPECT_FALSE(IsOurs(V("5.19.0-rc1")));
  EXPECT_FALSE(IsOurs(V("5.19.1")));
}

TEST(OSQueryVersionTest, AnotherMajorVersionIsAnIncompatibilityErrorWithItsDetails) {
  // Only the major number matters here, so an older and a newer 5.x both pass.
  EXPECT_TRUE(EnsureMajorCompatible(V("5.12.1"), "P").ok());
  EXPECT_TRUE(EnsureMajorCompatible(V("5.99.0"), "P").ok());
  const Status refused = EnsureMajorCompatible(V("4.9.0"), "P");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "osquery 4.9.0 found at P but this collector requires osquery major version 5.x; "
            "remove or align the existing osquery (or use a collector build targeting osquery "
            "4.9.0) and retry");
  // Added context must not hide the kind, or callers could no longer tell this error from others.
  EXPECT_TRUE(Is(Wrap("context", refused.error()), kErrIncompatibleOSQueryMajor));
  const MajorIncompatibleError* details = As<MajorIncompatibleError>(refused.error());
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->Installed, "4.9.0");
  EXPECT_EQ(details->Bundled, "5.19.0");
  EXPECT_EQ(details->Path, "P");
}

TEST(OSQueryVersionTest, ResolvesThePreferredFileThenTheSearchPath) {
  testing::ScratchDir scratch;
  const bool windows = platform::OperatingSystemName() == "windows";
  // Windows recognises programs by their extension, so the file needs one there to be found under
  // the bare name.
  const std::string on_path = scratch.File(windows ? "osqueryi.exe" : "osqueryi");
  std::ofstream(PathFromUtf8(on_path)) << "program";
  // A file made by a stream has no execute permission on POSIX systems, where a program search
  // looks for one.
  std::filesystem::permissions(PathFromUtf8(on_path), std::filesystem::perms::owner_all);
  // Only a name at this point. The file is created further down, so the same call can be tried
  // without it and with it.
  const std::string preferred = scratch.File("managed");
  testing::ScopedEnv env;
  // PATH holds nothing but the scratch directory, so an osquery installed on the test machine
  // cannot change the result.
  env.Set("PATH", scratch.path());

  EXPECT_EQ(ResolveOSQueryBinary(preferred), on_path) << "nothing at the preferred path yet";
  EXPECT_EQ(ResolveOSQueryBinary(""), on_path);
  std::ofstream(PathFromUtf8(preferred)) << "program";
  EXPECT_EQ(ResolveOSQueryBinary(preferred), preferred);
  // This directory is never created, so with the preferred file absent as well there is nothing
  // left to find.
  env.Set("PATH", scratch.File("empty"));
  EXPECT_EQ(ResolveOSQueryBinary(scratch.File("absent")), std::nullopt);
}

}  // namespace
}  // namespace kelvarin::installer

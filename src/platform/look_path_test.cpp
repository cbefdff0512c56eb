/*
 * Checks the PATH search against real files in a scratch directory, with PATH replaced for the
 * length of the test. The same expectations run on Windows and elsewhere; only the separator and
 * the .exe ending differ.
 */
#include "platform/look_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path.hpp"
#include "platform/environment.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::platform {
namespace {

// A program as this system marks one: an .exe file on Windows, a file with execute bits elsewhere.
std::string MakeProgram(const std::string& directory, const std::string& name) {
  const bool windows = OperatingSystemName() == "windows";
  const std::string path = JoinPath(directory, windows ? name + ".exe" : name);
  std::filesystem::create_directories(PathFromUtf8(directory));
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // permissions change.
  std::ofstream(PathFromUtf8(path)) << "program";
  std::filesystem::permissions(PathFromUtf8(path), std::filesystem::perms::owner_all);
  return path;
}

TEST(LookPathTest, FindsTheFirstProgramOnThePathWithTheSystemsExtensions) {
  testing::ScratchDir scratch;
  const std::string first = scratch.File("first");
  const std::string second = scratch.File("second");
  // Made in the second directory before the first, so a match in the first comes from PATH order,
  // not from age.
  MakeProgram(second, "osqueryd");
  const std::string wanted = MakeProgram(first, "osqueryd");
  MakeProgram(second, "osqueryi");
  // A directory with the program's name sits earlier on PATH; the search must pass over it and
  // reach the file in the second.
  std::filesystem::create_directories(PathFromUtf8(JoinPath(first, "osqueryi")));
  const char separator = OperatingSystemName() == "windows" ? ';' : ':';
  testing::ScopedEnv env;
  // The missing directory in the middle must not end the search before the second one.
  env.Set("PATH", first + separator + scratch.File("missing") + separator + second);

  EXPECT_EQ(LookPath("osqueryd"), wanted);
  EXPECT_EQ(LookPath("osqueryi"),
            JoinPath(second, OperatingSystemName() == "windows" ? "osqueryi.exe" : "osqueryi"))
      << "a folder of that name is no program";
  EXPECT_EQ(LookPath("osqueryx"), std::nullopt);
  EXPECT_EQ(LookPath(""), std::nullopt);
}

}  // namespace
}  // namespace kelvarin::platform

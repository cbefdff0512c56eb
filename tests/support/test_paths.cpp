/*
 * Finds built programs relative to the running test executable, source files relative to a
 * compiled-in directory, and gives each ScratchDir a folder of its own that lasts as long as the
 * object.
 */
#include "support/test_paths.hpp"

#include <atomic>
#include <filesystem>
#include <random>

#include "base/path.hpp"
#include "platform/environment.hpp"

namespace kelvarin::testing {

namespace {

std::string ExecutableSuffix() {
  return platform::OperatingSystemName() == "windows" ? ".exe" : "";
}

}  // namespace

std::string BuiltProgram(std::string_view name) {
  const auto tests_dir = PathFromUtf8(platform::ExecutablePath().value()).parent_path();
  const std::string file = std::string(name) + ExecutableSuffix();
  // The folder beside the tests wins over the sibling "src" folder.
  for (const auto& candidate : {tests_dir / file, tests_dir.parent_path() / "src" / file}) {
    if (std::filesystem::exists(candidate)) return PathToUtf8(candidate);
  }
  // A program found in neither place still gets a path, so the caller meets the missing file on
  // use.
  return PathToUtf8(tests_dir / file);
}

std::string RepositoryFile(std::string_view relative) {
  return std::string(KELVARIN_TEST_SUPPORT_DIR) + "/../../" + std::string(relative);
}

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  std::random_device random;
  // The random number separates test processes that run at once, the counter the folders within
  // one process.
  const auto dir = PathFromUtf8(platform::TempDir()) /
                   ("kelvarin-test-" + std::to_string(random()) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir);
  path_ = PathToUtf8(dir);
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports failure instead of throwing, which in a destructor would
  // end the program.
  std::error_code ignored;
  std::filesystem::remove_all(PathFromUtf8(path_), ignored);
}

std::string ScratchDir::File(std::string_view name) const { return JoinPath(path_, name); }

}  // namespace kelvarin::testing

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.hpp"
#include "platform/process.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::platform {
namespace {

// The error message of a start, or "" when the child started.
template <class T>
std::string PosixStartFailure(const Result<T>& started) {
  return started.ok() ? "" : started.error().Message();
}

// A raw command line is a Windows notion: every start refuses it instead of guessing a shell.
TEST(ProcessPosixTest, EveryStartRefusesARawCommandLine) {
  const testing::ScratchDir scratch;
  const std::string marker = scratch.File("started");
  ProcessSpec spec("/bin/sh", {}, EnvironmentSnapshot());
  spec.raw_command_line = "/bin/sh -c 'touch " + marker + "'";
  const Context ctx = Context::Background();
  const std::string failures[] = {
      PosixStartFailure(Execute(ctx, spec)),
      PosixStartFailure(RunProcess(ctx, spec)),
      PosixStartFailure(StreamProcess(ctx, spec, [](ByteSource&) {})),
      PosixStartFailure(StartDetached(spec)),
  };
  for (const std::string& failure : failures) {
    EXPECT_EQ(failure,
              "start /bin/sh: a raw command line is for Windows only; give an argument "
              "vector");
  }
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(marker)));
}

}  // namespace
}  // namespace kelvarin::platform

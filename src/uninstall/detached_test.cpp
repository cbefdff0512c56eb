#include "uninstall/detached.hpp"

#include <gtest/gtest.h>

namespace kelvarin::uninstall {
namespace {

// A start that fails names what could not be started, with the system's reason after it.
TEST(DetachedStartTest, AFailedStartSaysWhatDidNotStart) {
  const std::string missing = "/nonexistent/kelvarin/kvc-finalizer-1";
  const Status program =
      uninstall::StartDetached(platform::ProcessSpec(missing, {"uninstall-finalize"}, {}));
  ASSERT_FALSE(program.ok());
  EXPECT_TRUE(program.error().Message().starts_with("starting detached process " + missing + ": "))
      << program.error().Message();

  platform::ProcessSpec shell(missing, {}, {});
  shell.raw_command_line = "cmd.exe /c exit";
  const Status started = uninstall::StartDetachedShell(shell);
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.error().Message().starts_with("starting detached shell: "))
      << started.error().Message();
}

}  // namespace
}  // namespace kelvarin::uninstall

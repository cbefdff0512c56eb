/*
 * Checks the uninstall flag and the finalizer launch directly, without dispatching a command.
 */
#include "daemon/dispatch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelvarin::daemon {
namespace {

TEST(DispatcherTest, OnlyTheFirstUninstallMarksTheDaemon) {
  Dispatcher dispatcher(nullptr);
  EXPECT_FALSE(dispatcher.Uninstalling());
  EXPECT_TRUE(dispatcher.MarkUninstalling());
  EXPECT_FALSE(dispatcher.MarkUninstalling()) << "already in progress";
  EXPECT_TRUE(dispatcher.Uninstalling());
  // Uninstall makes this same call when the finalizer cannot be launched.
  dispatcher.ClearUninstalling();
  EXPECT_TRUE(dispatcher.MarkUninstalling()) << "a failed launch allows another try";
}

TEST(DispatcherTest, TheFinalizerGoesThroughTheSeam) {
  const Status unavailable = Dispatcher(nullptr).SpawnFinalizer("cmd-1", "dev-1");
  ASSERT_FALSE(unavailable.ok());
  EXPECT_TRUE(Is(unavailable.error(), kErrFinalizerUnavailable));

  // Declared before the dispatcher, whose spawner writes to it by reference.
  std::vector<std::string> launched;
  const Dispatcher dispatcher(
      [&launched](const std::string& command_id, const std::string& device_id) -> Status {
        // Joining both ids in order means swapped arguments would show up as "dev-2/cmd-2".
        launched.push_back(command_id + "/" + device_id);
        return {};
      });
  EXPECT_TRUE(dispatcher.SpawnFinalizer("cmd-2", "dev-2").ok());
  EXPECT_EQ(launched, (std::vector<std::string>{"cmd-2/dev-2"}));
}

}  // namespace
}  // namespace kelvarin::daemon

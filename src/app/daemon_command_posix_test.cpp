/*
 * Tests configuration reloading with a real hang-up signal raised in the test process, and with
 * reloads running beside ConfigureShipper on another thread. The watcher works on its own thread,
 * so the first test follows its progress through the log records it writes.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/daemon_command.hpp"
#include "app/gates.hpp"
#include "support/memory_log.hpp"
#include "support/scoped_env.hpp"

namespace kelvarin::app {
namespace {

// Waits for a record written by another thread; the signal arrives in its own time.
bool WaitForRecord(const testing::MemoryLog& log, std::string_view message) {
  // Polls every 10 milliseconds up to 500 times, so a record that never comes fails after about
  // five seconds.
  for (int i = 0; i < 500; ++i) {
    if (!log.WithMessage(message).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ReloadWatcherTest, TheFirstHangupReloadsTheConfigurationFromTheEnvironment) {
  testing::ScopedEnv env;
  env.Set("LOG_LEVEL", "info");
  const auto state = State::New(config::NewFromEnvironment({}).config, AppInfo{});
  const testing::TestLogger log = testing::MakeTestLogger();
  state->Logger = log.logger;
  const config::ConfigPtr before = state->Config;
  const Context ctx = Context::Background();
  {
    // Must exist before the signal is raised, since an unhandled SIGHUP ends the process.
    const ReloadWatcher watcher(ctx, *state);
    env.Set("LOG_LEVEL", "warn");
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_TRUE(WaitForRecord(*log.log, "Configuration reloaded successfully"));
    // The reload changes the record in place; the pointer stays the same.
    EXPECT_EQ(state->Config, before);
    EXPECT_EQ(before->Snapshot().LogLevel, "warn") << "holders of the record see the reload";
    EXPECT_FALSE(state->TryQueueReload()) << "the one-place queue stays full";
    // Wakes the watcher before its destructor does, so the shutdown record can be awaited here.
    ctx.Cancel();
    ASSERT_TRUE(WaitForRecord(*log.log, "shutdown signal received..."));
  }
  EXPECT_EQ(log.log->WithMessage("reload signal received...").size(), 1u);
}

TEST(ReloadWatcherTest, AReloadMayOverlapTheDaemonsReconfigurationOfTheShipper) {
  const auto state = State::New(config::NewFromEnvironment({}).config, AppInfo{});
  state->Logger = testing::MakeTestLogger().logger;
  std::thread reloads([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(ReloadConfig(Context::Background(), *state).ok());
  });
  for (int i = 0; i < 20; ++i) ConfigureShipper(*state);
  reloads.join();
  EXPECT_NE(state->Config, nullptr);
}

}  // namespace
}  // namespace kelvarin::app

#include "app/state.hpp"

#include <gtest/gtest.h>

namespace kelvarin::app {
namespace {

TEST(InvokedNameTest, StripsDirectoryAndExeSuffix) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Program Files\\Kelvarin\\COLLECTOR.EXE", "COLLECTOR"},
      {"/usr/local/bin/kelvarin-collector", "kelvarin-collector"},
      {"  agent.Exe  ", "agent"},
      {"C:/tools/my-agent.exe", "my-agent"},
      {"tools\\agent\\", "agent"},
      {"", "fallback"},
      {"   ", "fallback"},
      {".exe", "fallback"},
      {"C:\\dir\\..", "fallback"},
      {"\\", "fallback"},
      {".", "fallback"},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(invokedName(argument, "fallback"), expected) << argument;
  }
}

TEST(StateTest, NewBuildsLoggerAndUserAgent) {
  config::Config config = config::NewFromEnvironment({{"LOG_LEVEL", "error"}}).config;
  const auto state = State::New(config, AppInfo{"0.13.1", "c", "d", "b"});
  ASSERT_NE(state->Logger, nullptr);
  EXPECT_EQ(state->Logger->GetLevel(), logging::Level::kError);
  EXPECT_EQ(state->UserAgent(), "kelvarin-collector/0.13.1");

  const logging::LoggerPtr before = state->Logger;
  state->Config->Update([](config::Config& c) { c.LogLevel = "debug"; });
  state->rebuildLogger();
  EXPECT_NE(state->Logger, before) << "a fresh logger; holders of the old one keep it";
  EXPECT_EQ(state->Logger->GetLevel(), logging::Level::kDebug);
  EXPECT_EQ(before->GetLevel(), logging::Level::kError);
}

}  // namespace
}  // namespace kelvarin::app

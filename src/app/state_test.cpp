/*
 * Checks how a State derives its invoked name, its logger and its environment file text. The name
 * cases are pure string handling, the logger test changes the shared configuration and rebuilds,
 * and the last test writes the environment text and parses it back.
 */
#include "app/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "config/env_file.hpp"
#include "platform/environment.hpp"
#include "support/scoped_env.hpp"

namespace kelvarin::app {
namespace {

TEST(InvokedNameTest, StripsDirectoryAndExeSuffix) {
  // Covers both separators, any letter case of the suffix, outer spaces and a trailing separator.
  // The fallback cases are those where nothing usable is left, such as ".exe" without its suffix.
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
    EXPECT_EQ(InvokedNameFrom(argument, "fallback"), expected) << argument;
  }
}

TEST(StateTest, NewBuildsLoggerAndUserAgent) {
  config::Config config = config::NewFromEnvironment({{"LOG_LEVEL", "error"}}).config;
  const auto state = State::New(config, AppInfo{"0.13.1", "c", "d", "b"});
  ASSERT_NE(state->Logger, nullptr);
  EXPECT_EQ(state->Logger->GetLevel(), logging::Level::kError);
  EXPECT_EQ(state->UserAgent(), "kelvarin-collector/0.13.1");

  // Both are taken before the rebuild, to stand for components that were given their logger early.
  const logging::LoggerPtr holder = state->Logger;
  const logging::LoggerPtr child = holder->With(logging::FieldList().Str("boot_id", "b"));
  state->Config->Update([](config::Config& c) { c.LogLevel = "debug"; });
  state->RebuildLogger();
  // Rebuilt in place: whoever was given the logger, and its children, follow the new level.
  EXPECT_EQ(state->Logger, holder);
  EXPECT_EQ(holder->GetLevel(), logging::Level::kDebug);
  EXPECT_EQ(child->GetLevel(), logging::Level::kDebug);
}

TEST(StateTest, EnvironmentFileTextReadsBackAsTheWrittenPairs) {
  // The proxies are read from the real process environment, so all four are fixed here; otherwise
  // the host's own settings would change the result. The unset one and the empty one must both be
  // missing from the text.
  testing::ScopedEnv env;
  env.Set("HTTPS_PROXY", "http://proxy.example:3128")
      .Unset("HTTP_PROXY")
      .Set("NO_PROXY", "localhost,127.0.0.1")
      .Set("ALL_PROXY", "");

  const config::Config config = config::NewFromEnvironment({{"LOG_LEVEL", "warn"}}).config;
  const auto state = State::New(config, AppInfo{"0.13.1", "c", "d", "b"});
  state->Token = "h.p.s";
  const std::string text = state->ToEnvironmentString().value();

  config::EnvPairs expected = {
      {"TOKEN", "h.p.s"},
      {"HTTPS_PROXY", "http://proxy.example:3128"},
      {"NO_PROXY", "localhost,127.0.0.1"},
  };
  for (const std::string& line : config.ToEnvironmentString())
    expected.emplace(line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
  EXPECT_EQ(config::ParseEnvText(text), expected);

  ASSERT_TRUE(text.ends_with("\r\n"));
  std::vector<std::string> lines;
  // Splits by hand on CRLF pairs, stepping over both characters. The check above for a final CRLF
  // ensures that the last line is terminated too.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "every line ends in CRLF";
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  // Parsing into pairs could hide a key written twice; the count of raw lines would not.
  EXPECT_EQ(lines.size(), expected.size());
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  for (const std::string& line : lines) {
    // The split consumes only full pairs, so a stray CR or LF would still be inside a line here.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kelvarin::app

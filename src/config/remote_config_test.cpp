/*
 * Checks how JSON overrides change a configuration: how each JSON type converts to a boolean,
 * integer or text setting, which integers are refused, and which value wins when the host has set
 * one too. The tests start from a record bound from an empty or tiny environment map, so an
 * unchanged field shows its default. A refused value leaves its field alone and the call still
 * succeeds, which is why the tests compare fields and not only the status.
 */
#include "config/remote_config.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kelvarin::config {
namespace {

// Takes the record by value, so the caller's base stays unchanged and can serve many checks.
Config Apply(Config config, const char* body) {
  EXPECT_TRUE(ApplyRemoteOverrides(config, nlohmann::json::parse(body)).ok());
  return config;
}

TEST(RemoteOverridesTest, ValueConversions) {
  const Config base = NewFromEnvironment({}).config;
  EXPECT_TRUE(Apply(base, R"({"KEEP_INGESTED_FILES":"TRUE"})").KeepIngestedFiles);
  // Text other than "true" in any case or "1" sets false, so "yes" turns off a setting that is on
  // by default.
  EXPECT_FALSE(Apply(base, R"({"LOG_SHIP_ENABLED":"yes"})").LogShipEnabled);
  EXPECT_TRUE(Apply(base, R"({"LOG_SHIP_ENABLED":1})").LogShipEnabled)
      << "a number leaves a boolean unchanged";
  EXPECT_FALSE(Apply(base, R"({"KEEP_INGESTED_FILES":1})").KeepIngestedFiles)
      << "a number leaves a boolean unchanged, even one that reads as true";
  EXPECT_EQ(Apply(base, R"({"BATCH_SIZE":"abc"})").IngestBatchSize, 20);
  EXPECT_EQ(Apply(base, R"({"BATCH_SIZE":"-15"})").IngestBatchSize, -15);
  // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
  EXPECT_EQ(Apply(base, R"({"INGEST_INTERVAL_MINUTE":2.9})").IngestIntervalMinute, 2);
  EXPECT_EQ(Apply(base, R"({"INGEST_INTERVAL_MINUTE":-2.9})").IngestIntervalMinute, -2);
  EXPECT_EQ(Apply(base, R"({"INGEST_INTERVAL_MINUTE":true})").IngestIntervalMinute, 5);
  EXPECT_EQ(Apply(base, R"({"SELF_UPDATE_GITHUB_REPO":7})").SelfUpdateGitHubRepo, "7");
  EXPECT_EQ(Apply(base, R"({"SELF_UPDATE_GITHUB_REPO":1.5})").SelfUpdateGitHubRepo, "1.5");
  // Numbers become their shortest text, with an exponent from 1e6 on; 100000 is still written
  // plain.
  EXPECT_EQ(Apply(base, R"({"SELF_UPDATE_GITHUB_REPO":1000000})").SelfUpdateGitHubRepo, "1e+06");
  EXPECT_EQ(Apply(base, R"({"SELF_UPDATE_GITHUB_REPO":100000})").SelfUpdateGitHubRepo, "100000");
  EXPECT_EQ(Apply(base, R"({"SELF_UPDATE_GITHUB_REPO":false})").SelfUpdateGitHubRepo, "false");
  EXPECT_EQ(
      Apply(base, R"({"LOG_LEVEL":null,"AppName":"x","OUTPUT_DIR":"y"})").ToEnvironmentString(),
      base.ToEnvironmentString());
  // A key counts when it is known and its value is not null, even if the value cannot be used:
  // here only BATCH_SIZE does.
  EXPECT_EQ(
      CountKnownKeys(nlohmann::json::parse(R"({"LOG_LEVEL":null,"unknown":1,"BATCH_SIZE":"abc"})")),
      1);
}

TEST(RemoteOverridesTest, IntegerTextMustBeADecimalWithAtMostOneSign) {
  const Config base = NewFromEnvironment({}).config;
  // 20 is the default batch size and marks a refused text. "+-5" needs its own check in the
  // parser, since dropping the plus would leave a valid -5. The last number is one above the
  // signed 64-bit maximum.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"+5", 5},
      {"-5", -5},
      {"0", 0},
      {"2147483647", std::numeric_limits<std::int32_t>::max()},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"+-5", 20},
      {"-+5", 20},
      {"++5", 20},
      {"", 20},
      {"+", 20},
      {"-", 20},
      {" 5", 20},
      {"5 ", 20},
      {"5x", 20},
      {"0x10", 20},
      {"1.5", 20},
      {"9223372036854775808", 20},
  };
  for (const auto& [text, expected] : cases) {
    Config config = base;
    ASSERT_TRUE(ApplyRemoteOverrides(config, {{"BATCH_SIZE", text}}).ok()) << text;
    EXPECT_EQ(config.IngestBatchSize, expected) << '"' << text << '"';
  }
}

// Every setting is stored in the environment file, which binds integers in the signed 32-bit
// range when the agent starts: an integer beyond it would keep the agent from starting again.
TEST(RemoteOverridesTest, IntegersTheStoredSettingsCannotHoldAreRefused) {
  const Config base = NewFromEnvironment({}).config;
  // The fraction is cut before the range check, so 2147483647.9 still fits. The check is made on
  // the double, before the cast, because casting a value like 1e300 to an integer is undefined.
  const std::pair<nlohmann::json, std::int64_t> cases[] = {
      {2147483647, 2147483647},
      {-2147483648LL, -2147483648LL},
      {2147483647.9, 2147483647},
      {2147483648LL, 20},
      {-2147483649LL, 20},
      {3e9, 20},
      {-1e300, 20},
      {9.3e18, 20},
      {"2147483648", 20},
      {"-2147483649", 20},
      {"9223372036854775807", 20},
  };
  for (const auto& [value, expected] : cases) {
    Config config = base;
    ASSERT_TRUE(ApplyRemoteOverrides(config, {{"BATCH_SIZE", value}}).ok()) << value;
    EXPECT_EQ(config.IngestBatchSize, expected) << value;
    // Plays the next start: the settings are written out as lines, split at the first '=' and
    // bound again, which must succeed for refused values too.
    platform::EnvironmentMap stored;
    for (const std::string& line : config.ToEnvironmentString()) {
      const std::size_t equals = line.find('=');
      stored[line.substr(0, equals)] = line.substr(equals + 1);
    }
    EXPECT_TRUE(NewFromEnvironment(stored).status.ok()) << value;
  }
}

// The JSON parser takes a NUL byte for the end of its input: the overrides after one were ignored.
TEST(RemoteOverridesTest, ABodyHoldingANulByteIsRefused) {
  using std::string_literals::operator""s;
  // The first body holds a complete object before the NUL, so a parser stopping there would report
  // success.
  for (const std::string& body : {"{\"BATCH_SIZE\":5}\0{\"LOG_LEVEL\":\"debug\"}"s, "\0"s}) {
    const Result<nlohmann::json> overrides = ParseRemoteOverrides(body);
    ASSERT_FALSE(overrides.ok());
    EXPECT_EQ(overrides.error().Message().rfind("failed to parse remote config: NUL byte", 0), 0u)
        << overrides.error().Message();
  }
}

TEST(RemoteOverridesTest, PreservedHostValueWins) {
  // The override first sets debug, then the preserved host value is applied again over it.
  // INGEST_URI has no host value, so its override stays.
  const Config host = NewFromEnvironment({{"LOG_LEVEL", "warn"}}).config;
  const Config after = Apply(host, R"({"LOG_LEVEL":"debug","INGEST_URI":"/other"})");
  EXPECT_EQ(after.LogLevel, "warn");
  EXPECT_EQ(after.IngestURI, "/other");
}

}  // namespace
}  // namespace kelvarin::config

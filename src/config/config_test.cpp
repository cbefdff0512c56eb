/*
 * Pins down how the record is bound, reported, preserved and written back, using hand-made
 * environment maps instead of the real process environment, so results do not depend on the
 * machine. The tests compare whole error texts and exact line positions, which means that adding,
 * moving or renaming a row in the binding table shows up here. The last test runs a writer thread
 * against a reader to check that SharedConfig swaps related fields together.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/path.hpp"
#include "platform/environment.hpp"
#include "support/memory_log.hpp"

namespace kelvarin::config {
namespace {

TEST(ConfigTest, DefaultsWithAnEmptyEnvironment) {
  const BindResult bound = NewFromEnvironment({});
  ASSERT_TRUE(bound.status.ok());
  const Config& c = bound.config;
  EXPECT_EQ(c.AppName, "kelvarin-collector");
  EXPECT_EQ(c.LogLevel, "info");
  EXPECT_TRUE(c.IsProd);
  // Only the scheme and the ending of the base URL are fixed here, so the host can change with the
  // deployment constants.
  EXPECT_TRUE(c.KelvarinAPIBaseUrl.starts_with("https://"));
  EXPECT_TRUE(c.KelvarinAPIBaseUrl.ends_with("/kelvarin"));
  EXPECT_EQ(c.RegistrationURI, "/kelvarin-collector/agent/register");
  EXPECT_EQ(c.EnrollURI, "/kelvarin-collector/agent/enroll");
  EXPECT_EQ(c.ConfigsURI, "/kelvarin-collector/agent/configs");
  EXPECT_EQ(c.ConfigReloadIntervalMinute, 30);
  EXPECT_EQ(c.CatalogsURI, "/kelvarin-collector/agent/catalogs");
  EXPECT_EQ(c.CatalogCheckIntervalMinute, 30);
  EXPECT_EQ(c.BatchFileGlob, "*.json");
  EXPECT_EQ(c.IngestBatchSize, 20);
  EXPECT_EQ(c.IngestIntervalMinute, 5);
  EXPECT_EQ(c.IngestMaxFileSizeKB, 100);
  EXPECT_EQ(c.IngestURI, "/kelvarin-collector/agent/ingest");
  EXPECT_EQ(c.CommandsURI, "/kelvarin-collector/agent/commands/pending");
  EXPECT_EQ(c.CommandResultURI, "/kelvarin-collector/agent/commands");
  EXPECT_EQ(c.CommandPollIntervalSeconds, 60);
  EXPECT_FALSE(c.KeepIngestedFiles);
  EXPECT_EQ(c.FailedFileCleanupHours, 6);
  EXPECT_TRUE(c.LogShipEnabled);
  EXPECT_EQ(c.LogShipURL, "");
  EXPECT_TRUE(c.SelfUpdateEnabled);
  EXPECT_EQ(c.SelfUpdateCheckIntervalHours, 24);
  EXPECT_EQ(c.SelfUpdateGitHubOwner, "kelvarin");
  EXPECT_EQ(c.SelfUpdateGitHubRepo, "collector");
  EXPECT_FALSE(c.SelfUpdateAllowPrerelease);
  EXPECT_EQ(c.CACertPath, "");
  EXPECT_TRUE(c.preserved.empty());
}

// Binding checks form and 32-bit range, not sense: a batch size of -7 is accepted as it stands,
// and any limit on it is up to the code that uses it. The URL shows that an equals sign inside a
// value is kept.
TEST(ConfigTest, BindsValuesAndIgnoresEmptyOnes) {
  const BindResult bound = NewFromEnvironment({{"INGEST_INTERVAL_MINUTE", ""},
                                               {"BATCH_SIZE", "-7"},
                                               {"COMMAND_POLL_INTERVAL_SECONDS", "+15"},
                                               {"IS_PROD", "F"},
                                               {"KEEP_INGESTED_FILES", "True"},
                                               {"LOG_SHIP_URL", "https://logs.example/x?a=b"}});
  ASSERT_TRUE(bound.status.ok()) << bound.status.error().Message();
  EXPECT_EQ(bound.config.IngestIntervalMinute, 5);
  EXPECT_EQ(bound.config.LogLevel, "info");
  EXPECT_EQ(bound.config.IngestBatchSize, -7);
  EXPECT_EQ(bound.config.CommandPollIntervalSeconds, 15);
  EXPECT_FALSE(bound.config.IsProd);
  EXPECT_TRUE(bound.config.KeepIngestedFiles);
  EXPECT_EQ(bound.config.LogShipURL, "https://logs.example/x?a=b");
}

TEST(ConfigTest, BindingErrorsNameEveryFailingField) {
  // The second value exceeds 2147483647, the signed 32-bit maximum. The third case breaks two
  // fields at once and expects both messages, joined by a semicolon. The last one guards the
  // double sign, which would otherwise pass as -1.
  const std::pair<platform::EnvironmentMap, std::string> cases[] = {
      {{{"IS_PROD", "yes"}},
       R"(env: parse error on field "IsProd" of type "bool": parsing "yes": invalid syntax)"},
      {{{"BATCH_SIZE", "3000000000"}},
       R"(env: parse error on field "IngestBatchSize" of type "int": parsing "3000000000": value out of range)"},
      {{{"BATCH_SIZE", "12abc"}, {"LOG_SHIP_ENABLED", "on"}},
       R"(env: parse error on field "IngestBatchSize" of type "int": parsing "12abc": invalid syntax; )"
       R"(parse error on field "LogShipEnabled" of type "bool": parsing "on": invalid syntax)"},
      {{{"INGEST_INTERVAL_MINUTE", "+-1"}},
       R"(env: parse error on field "IngestIntervalMinute" of type "int": parsing "+-1": invalid syntax)"},
  };
  for (const auto& [environment, message] : cases) {
    const BindResult bound = NewFromEnvironment(environment);
    ASSERT_FALSE(bound.status.ok());
    EXPECT_EQ(bound.status.error().Message(), message);
  }
  // IS_PROD fails here while LOG_LEVEL is fine; the good value must still be in the returned
  // record.
  const BindResult partial = NewFromEnvironment({{"IS_PROD", "yes"}, {"LOG_LEVEL", "debug"}});
  EXPECT_EQ(partial.config.LogLevel, "debug") << "the partly filled record comes back";
}

TEST(ConfigTest, PreservesOnlyValidLogLevelsFromTheProcess) {
  // Each pair is the level given and the value expected in preserved, where nullopt means no
  // entry. "warning" is refused because the accepted name is "warn".
  const std::pair<std::string, std::optional<std::string>> cases[] = {{"WARN", "WARN"},
                                                                      {"critical", "critical"},
                                                                      {"trace", std::nullopt},
                                                                      {"warning", std::nullopt}};
  for (const auto& [level, preserved] : cases) {
    const BindResult bound = NewFromEnvironment({{"LOG_LEVEL", level}});
    // LogLevel takes any text, even one the validator refuses; only the preserved copy is
    // filtered.
    EXPECT_EQ(bound.config.LogLevel, level);
    const auto found = bound.config.preserved.find("LOG_LEVEL");
    EXPECT_EQ(found == bound.config.preserved.end() ? std::nullopt : std::optional(found->second),
              preserved)
        << level;
  }
}

TEST(ConfigTest, MergePreservedFromFile) {
  const auto log = testing::MakeTestLogger();
  // The process already preserved "error", so the file's "debug" must lose, and without a
  // "preserved" log entry. TOKEN is not a whitelisted key and is logged by name as ignored.
  Config from_process = NewFromEnvironment({{"LOG_LEVEL", "error"}}).config;
  from_process.MergePreservedFromFile({{"LOG_LEVEL", "debug"}, {"TOKEN", "secret"}},
                                      log.logger.get());
  EXPECT_EQ(from_process.preserved.at("LOG_LEVEL"), "error");
  EXPECT_TRUE(log.log->WithMessage("preserved host env from stored file").empty());
  const auto ignored = log.log->WithMessage("ignoring non-whitelisted env key from stored file");
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0]["key"], "TOKEN");

  // With nothing preserved from the process, the file's value is taken.
  Config fresh = NewFromEnvironment({}).config;
  fresh.MergePreservedFromFile({{"LOG_LEVEL", "debug"}}, log.logger.get());
  EXPECT_EQ(fresh.preserved.at("LOG_LEVEL"), "debug");
  EXPECT_EQ(fresh.LogLevel, "info") << "the merge changes only the preserved values";
  EXPECT_EQ(log.log->WithMessage("preserved host env from stored file").size(), 1u);

  Config invalid = NewFromEnvironment({}).config;
  // The same invalid value is merged twice: first without a logger, to show that null is accepted,
  // then with one, to see the message.
  invalid.MergePreservedFromFile({{"LOG_LEVEL", "verbose"}}, nullptr);
  EXPECT_TRUE(invalid.preserved.empty());
  invalid.MergePreservedFromFile({{"LOG_LEVEL", "verbose"}}, log.logger.get());
  EXPECT_EQ(log.log->WithMessage("ignoring invalid value for env key from stored file").size(), 1u);
}

TEST(ConfigTest, EnvironmentLinesInDeclarationOrder) {
  Config c = NewFromEnvironment({{"KEEP_INGESTED_FILES", "1"}}).config;
  // OutputDir is bound to no key, so setting it must not add a line; the count of 28 below is the
  // number of rows in the table.
  c.OutputDir = "/not/written";
  const std::vector<std::string> lines = c.ToEnvironmentString();
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(lines.front(), "LOG_LEVEL=info");
  EXPECT_EQ(lines[1], "IS_PROD=true");
  // The variable was given as "1" but is written as "true", the normal form for booleans.
  EXPECT_EQ(lines[15], "KEEP_INGESTED_FILES=true");
  EXPECT_EQ(lines[24], "CA_CERT_PATH=");
  EXPECT_EQ(lines.back(), "QUERY_TIMEOUT_SECONDS=300");
  // Every line binds back to the same record.
  platform::EnvironmentMap round_trip;
  // Splitting at the first equals sign keeps values that contain one whole. "CA_CERT_PATH=" yields
  // an empty value, which binds to its default, also empty, so the round trip still holds.
  for (const auto& line : lines)
    round_trip.emplace(line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
  EXPECT_EQ(NewFromEnvironment(round_trip).config.ToEnvironmentString(), lines);
}

TEST(ConfigTest, OutputDirAndSelfUpdateView) {
  Config c = NewFromEnvironment({{"SELF_UPDATE_CHECK_INTERVAL_HOURS", "2"}}).config;
  // With OutputDir empty the result is a folder named after the agent under the temp directory;
  // once set, the text is returned unchanged, even a relative one.
  EXPECT_EQ(c.GetOutputDir(), JoinPath(platform::TempDir(), "kelvarin-collector"));
  c.OutputDir = "results";
  EXPECT_EQ(c.GetOutputDir(), "results");
  const SelfUpdateConfig update = c.GetSelfUpdateConfig();
  EXPECT_TRUE(update.Enabled);
  EXPECT_EQ(update.CheckIntervalHours, 2);
  EXPECT_EQ(update.GitHubOwner, "kelvarin");
  EXPECT_EQ(update.GitHubRepo, "collector");
  EXPECT_FALSE(update.AllowPrerelease);
}

// Readers on other threads never see a half-applied update.
TEST(SharedConfigTest, SnapshotsAreConsistentDuringUpdates) {
  SharedConfig shared(NewFromEnvironment({}).config);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // The two fields are written one after the other inside a single Update, so a reader without
      // the lock could see a new URI next to an old interval.
      shared.Update([i](Config& c) {
        c.IngestURI = "/ingest/" + std::to_string(i);
        c.IngestIntervalMinute = i;
      });
    }
    stop = true;
  });
  while (!stop) {
    const Config snapshot = shared.Snapshot();
    // The value 5 is the default interval, seen before the first update, when the URI is still the
    // default one. The check also skips the writer's own step 5, which looks the same from the
    // interval alone.
    if (snapshot.IngestIntervalMinute != 5) {
      ASSERT_EQ(snapshot.IngestURI, "/ingest/" + std::to_string(snapshot.IngestIntervalMinute));
    }
  }
  writer.join();
}

}  // namespace
}  // namespace kelvarin::config

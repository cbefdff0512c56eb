#include "config/remote_config.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/fake_backend.hpp"
#include "support/memory_log.hpp"
#include "support/scripted_transport.hpp"

namespace kelvarin::config {
namespace {

using testing::Answer;
namespace paths = testing::backend_path;

Config Apply(Config config, const char* body) {
  EXPECT_TRUE(applyRemoteOverrides(config, nlohmann::json::parse(body)).ok());
  return config;
}

TEST(RemoteOverridesTest, ValueConversions) {
  const Config base = NewFromEnvironment({}).config;
  EXPECT_TRUE(Apply(base, R"({"KEEP_INGESTED_FILES":"TRUE"})").KeepIngestedFiles);
  EXPECT_FALSE(Apply(base, R"({"LOG_SHIP_ENABLED":"yes"})").LogShipEnabled);
  EXPECT_TRUE(Apply(base, R"({"LOG_SHIP_ENABLED":1})").LogShipEnabled)
      << "a number leaves a boolean unchanged";
  EXPECT_FALSE(Apply(base, R"({"KEEP_INGESTED_FILES":1})").KeepIngestedFiles)
      << "a number leaves a boolean unchanged, even one that reads as true";
  EXPECT_EQ(Apply(base, R"({"BATCH_SIZE":"abc"})").IngestBatchSize, 20);
  EXPECT_EQ(Apply(base, R"({"BATCH_SIZE":"-15"})").IngestBatchSize, -15);
  EXPECT_EQ(Apply(base, R"({"INGEST_INTERVAL_MINUTE":2.9})").IngestIntervalMinute, 2);
  EXPECT_EQ(Apply(base, R"({"INGEST_INTERVAL_MINUTE":-2.9})").IngestIntervalMinute, -2);
  EXPECT_EQ(Apply(base, R"({"INGEST_INTERVAL_MINUTE":true})").IngestIntervalMinute, 5);
  EXPECT_EQ(Apply(base, R"({"SELF_UPDATE_GITHUB_REPO":7})").SelfUpdateGitHubRepo, "7");
  EXPECT_EQ(Apply(base, R"({"SELF_UPDATE_GITHUB_REPO":1.5})").SelfUpdateGitHubRepo, "1.5");
  EXPECT_EQ(Apply(base, R"({"SELF_UPDATE_GITHUB_REPO":1000000})").SelfUpdateGitHubRepo, "1e+06");
  EXPECT_EQ(Apply(base, R"({"SELF_UPDATE_GITHUB_REPO":100000})").SelfUpdateGitHubRepo, "100000");
  EXPECT_EQ(Apply(base, R"({"SELF_UPDATE_GITHUB_REPO":false})").SelfUpdateGitHubRepo, "false");
  EXPECT_EQ(
      Apply(base, R"({"LOG_LEVEL":null,"AppName":"x","OUTPUT_DIR":"y"})").ToEnvironmentString(),
      base.ToEnvironmentString());
  EXPECT_EQ(
      countKnownKeys(nlohmann::json::parse(R"({"LOG_LEVEL":null,"unknown":1,"BATCH_SIZE":"abc"})")),
      1);
}

TEST(RemoteOverridesTest, IntegerTextMustBeADecimalWithAtMostOneSign) {
  const Config base = NewFromEnvironment({}).config;
  const std::pair<std::string, std::int64_t> cases[] = {
      {"+5", 5},
      {"-5", -5},
      {"0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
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
    ASSERT_TRUE(applyRemoteOverrides(config, {{"BATCH_SIZE", text}}).ok()) << text;
    EXPECT_EQ(config.IngestBatchSize, expected) << '"' << text << '"';
  }
}

TEST(RemoteOverridesTest, PreservedHostValueWins) {
  const Config host = NewFromEnvironment({{"LOG_LEVEL", "warn"}}).config;
  const Config after = Apply(host, R"({"LOG_LEVEL":"debug","INGEST_URI":"/other"})");
  EXPECT_EQ(after.LogLevel, "warn");
  EXPECT_EQ(after.IngestURI, "/other");
}

class FetchRemoteConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::move(testing::FakeBackend::Start().value());
    client_ = http::Client::New("", "kelvarin-collector/test").value();
    Config config = NewFromEnvironment({{"LOG_LEVEL", "warn"}}).config;
    config.KelvarinAPIBaseUrl = backend_->BaseUrl();
    shared_ = std::make_unique<SharedConfig>(config);
  }

  testing::TestLogger log_ = testing::MakeTestLogger();
  std::unique_ptr<testing::FakeBackend> backend_;
  std::shared_ptr<http::Client> client_;
  std::unique_ptr<SharedConfig> shared_;
};

TEST_F(FetchRemoteConfigTest, AppliesTheAnswerInPlace) {
  backend_->SetAnswer(paths::kConfigs,
                      Answer::Json(200, R"({"LOG_LEVEL":"debug","INGEST_INTERVAL_MINUTE":10})"));
  ASSERT_TRUE(
      FetchRemoteConfig(Context::Background(), *shared_, *client_, "dev-tok", log_.logger.get())
          .ok());
  EXPECT_EQ(shared_->Snapshot().IngestIntervalMinute, 10);
  EXPECT_EQ(shared_->Snapshot().LogLevel, "warn");
  const auto fetched = log_.log->WithMessage("fetched remote config");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]["overridden_keys"], 2);
  EXPECT_EQ(backend_->RequestsTo(paths::kConfigs).at(0).HeaderValue("Authorization"),
            "Bearer dev-tok");
}

TEST_F(FetchRemoteConfigTest, FailuresChangeNothing) {
  const std::string before = shared_->Snapshot().ToEnvironmentString().front();
  backend_->SetAnswer(paths::kConfigs, Answer::Json(401, "{}"));
  Status status =
      FetchRemoteConfig(Context::Background(), *shared_, *client_, "t", log_.logger.get());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(), "remote config request failed with status: 401");
  EXPECT_EQ(log_.log->WithMessage("remote config request returned unexpected status")
                .at(0)["status_code"],
            401);

  for (const char* body : {"", "[1,2]", "{broken", "\"text\"", "5"}) {
    backend_->SetAnswer(paths::kConfigs, Answer::Json(200, body));
    status = FetchRemoteConfig(Context::Background(), *shared_, *client_, "t", nullptr);
    ASSERT_FALSE(status.ok()) << body;
    EXPECT_TRUE(status.error().Message().starts_with("failed to parse remote config: "))
        << status.error().Message();
  }
  EXPECT_EQ(shared_->Snapshot().ToEnvironmentString().front(), before);
}

TEST_F(FetchRemoteConfigTest, NullBodyMeansNoOverrides) {
  const std::vector<std::string> before = shared_->Snapshot().ToEnvironmentString();
  backend_->SetAnswer(paths::kConfigs, Answer::Json(200, "null"));
  const Status status =
      FetchRemoteConfig(Context::Background(), *shared_, *client_, "t", log_.logger.get());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(shared_->Snapshot().ToEnvironmentString(), before);
  const auto fetched = log_.log->WithMessage("fetched remote config");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]["overridden_keys"], 0);
}

TEST(FetchRemoteConfigTransportTest, NoResponseIsWrappedAndLogged) {
  auto transport = std::make_shared<testing::ScriptedTransport>();
  transport->Push(testing::ScriptedTransport::Fail("connection refused"));
  http::RetryOptions no_retries;
  no_retries.max_retries = 0;
  const auto client = http::Client::NewWithTransport(transport, "ua", no_retries,
                                                     [] { return platform::EnvironmentMap(); });
  Config config = NewFromEnvironment({}).config;
  config.KelvarinAPIBaseUrl = "https://api.test/kelvarin";
  SharedConfig shared(config);
  const auto log = testing::MakeTestLogger();

  const Status status =
      FetchRemoteConfig(Context::Background(), shared, *client, "t", log.logger.get());
  ASSERT_FALSE(status.ok());
  const std::string prefix = "failed to fetch remote config: ";
  const std::string& message = status.error().Message();
  ASSERT_TRUE(message.starts_with(prefix)) << message;
  EXPECT_NE(message.find("connection refused"), std::string::npos) << message;
  const auto records = log.log->WithMessage("remote config request failed");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "error");
  EXPECT_EQ(records[0]["url"], "https://api.test/kelvarin/kelvarin-collector/agent/configs");
  EXPECT_EQ(records[0]["error"], message.substr(prefix.size())) << "the cause that was wrapped";
  EXPECT_EQ(shared.Snapshot().ToEnvironmentString(), config.ToEnvironmentString());
}

}  // namespace
}  // namespace kelvarin::config

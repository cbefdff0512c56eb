/*
 * Exercises the fetch of the remote configuration from the request to the changed record. The
 * fixture's tests talk to a fake backend over HTTP, set its answer and then compare the returned
 * status, the log and a fresh snapshot of the record. The last test uses a scripted transport
 * instead, since it needs an attempt that gets no response at all.
 */
#include "backend/remote_config.hpp"

#include <gtest/gtest.h>

#include "support/fake_backend.hpp"
#include "support/memory_log.hpp"
#include "support/scripted_transport.hpp"

namespace kelvarin::backend {
namespace {

using testing::Answer;
namespace paths = testing::backend_path;

// SetUp starts the backend first, because its address goes into the configuration that the shared
// record is made from. Each test gets its own backend, log and record, so neither requests nor
// records carry over.
class FetchRemoteConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::move(testing::FakeBackend::Start().value());
    requester_ = Requester(http::Client::New("", "kelvarin-collector/test").value(),
                           std::make_shared<SystemClock>());
    // LOG_LEVEL comes from the environment here, which the first test depends on; the base URL is
    // set on the record afterwards.
    config::Config config = config::NewFromEnvironment({{"LOG_LEVEL", "warn"}}).config;
    config.KelvarinAPIBaseUrl = backend_->BaseUrl();
    shared_ = std::make_unique<config::SharedConfig>(config);
  }

  testing::TestLogger log_ = testing::MakeTestLogger();
  std::unique_ptr<testing::FakeBackend> backend_;
  // Built empty just to have a member; SetUp assigns the working requester before a test body
  // runs.
  Requester requester_{nullptr, nullptr};
  std::unique_ptr<config::SharedConfig> shared_;
};

TEST_F(FetchRemoteConfigTest, AppliesTheAnswerInPlace) {
  backend_->SetAnswer(paths::kConfigs,
                      Answer::Json(200, R"({"LOG_LEVEL":"debug","INGEST_INTERVAL_MINUTE":10})"));
  ASSERT_TRUE(
      FetchRemoteConfig(Context::Background(), *shared_, requester_, "dev-tok", log_.logger.get())
          .ok());
  EXPECT_EQ(shared_->Snapshot().IngestIntervalMinute, 10);
  // The answer says "debug", yet the level given by the environment stays. The count of 2 below
  // therefore tells how many known keys the answer held, not how many changed the record.
  EXPECT_EQ(shared_->Snapshot().LogLevel, "warn");
  const auto fetched = log_.log->WithMessage("fetched remote config");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]["overridden_keys"], 2);
  EXPECT_EQ(backend_->RequestsTo(paths::kConfigs).at(0).HeaderValue("Authorization"),
            "Bearer dev-tok");
}

// The base URL is where the device token goes next: only an absolute https:// URL replaces it
// (http:// while the current one is http://); anything else is refused and the rest applies.
TEST_F(FetchRemoteConfigTest, ARemoteBaseUrlMustBeAnAcceptableUrl) {
  const struct {
    nlohmann::json candidate;
    std::string current;
    bool accepted;
  } table[] = {
      {"https://api.example/kelvarin", "https://api.eu.example/kelvarin", true},
      {"https://api.example/kelvarin", "http://127.0.0.1:1/kelvarin", true},
      {"http://127.0.0.1:2/kelvarin", "http://127.0.0.1:1/kelvarin", true},
      {"http://api.example/kelvarin", "https://api.eu.example/kelvarin", false},
      {"12", "https://api.eu.example/kelvarin", false},
      {"", "https://api.eu.example/kelvarin", false},
      {"ftp://api.example/k", "http://127.0.0.1:1/kelvarin", false},
      {"/kelvarin", "http://127.0.0.1:1/kelvarin", false},
      {12, "http://127.0.0.1:1/kelvarin", false},
  };
  for (const auto& row : table) {
    EXPECT_EQ(RemoteBaseUrlAcceptable(row.candidate, row.current).ok(), row.accepted)
        << row.candidate.dump() << " over " << row.current;
  }

  // The second half sends a refused URL next to a valid key through the whole fetch. The call
  // still succeeds, the interval changes to 9, the URL stays and the refusal is logged once.
  const std::string current = shared_->Snapshot().KelvarinAPIBaseUrl;
  backend_->SetAnswer(
      paths::kConfigs,
      Answer::Json(200, R"({"KELVARIN_API_BASE_URL":"12","INGEST_INTERVAL_MINUTE":9})"));
  ASSERT_TRUE(
      FetchRemoteConfig(Context::Background(), *shared_, requester_, "t", log_.logger.get()).ok());
  EXPECT_EQ(shared_->Snapshot().KelvarinAPIBaseUrl, current);
  EXPECT_EQ(shared_->Snapshot().IngestIntervalMinute, 9);
  EXPECT_EQ(
      log_.log->WithMessage("remote KELVARIN_API_BASE_URL refused; keeping the current one").size(),
      1u);
}

// Covers an answer with an error status and answers with status 200 whose body is unusable; each
// must return an error.
TEST_F(FetchRemoteConfigTest, FailuresChangeNothing) {
  const std::string before = shared_->Snapshot().ToEnvironmentString().front();
  backend_->SetAnswer(paths::kConfigs, Answer::Json(401, "{}"));
  Status status =
      FetchRemoteConfig(Context::Background(), *shared_, requester_, "t", log_.logger.get());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(), "remote config request failed with status: 401");
  EXPECT_EQ(log_.log->WithMessage("remote config request returned unexpected status")
                .at(0)["status_code"],
            401);

  // Besides broken text, the list holds valid JSON that is not an object: an array, a string and a
  // number. The logger is null here, so these calls also show that the fetch works without one.
  for (const char* body : {"", "[1,2]", "{broken", "\"text\"", "5"}) {
    backend_->SetAnswer(paths::kConfigs, Answer::Json(200, body));
    status = FetchRemoteConfig(Context::Background(), *shared_, requester_, "t", nullptr);
    ASSERT_FALSE(status.ok()) << body;
    EXPECT_TRUE(status.error().Message().starts_with("failed to parse remote config: "))
        << status.error().Message();
  }
  EXPECT_EQ(shared_->Snapshot().ToEnvironmentString().front(), before);
}

// Unlike the other bodies that are not objects, a JSON null is accepted as an empty set of
// overrides: the fetch succeeds, logs a count of 0 and leaves every setting as it was.
TEST_F(FetchRemoteConfigTest, NullBodyMeansNoOverrides) {
  const std::vector<std::string> before = shared_->Snapshot().ToEnvironmentString();
  backend_->SetAnswer(paths::kConfigs, Answer::Json(200, "null"));
  const Status status =
      FetchRemoteConfig(Context::Background(), *shared_, requester_, "t", log_.logger.get());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(shared_->Snapshot().ToEnvironmentString(), before);
  const auto fetched = log_.log->WithMessage("fetched remote config");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]["overridden_keys"], 0);
}

TEST(FetchRemoteConfigTransportTest, NoResponseIsWrappedAndLogged) {
  auto transport = std::make_shared<testing::ScriptedTransport>();
  // A single failure is scripted, so retries are turned off below and the client gives up after
  // the first attempt.
  transport->Push(testing::ScriptedTransport::Fail("connection refused"));
  http::RetryOptions no_retries;
  no_retries.max_retries = 0;
  // The empty environment keeps this machine's own variables out of the client.
  const auto client = http::Client::NewWithTransport(transport, "ua", no_retries,
                                                     [] { return platform::EnvironmentMap(); });
  config::Config config = config::NewFromEnvironment({}).config;
  config.KelvarinAPIBaseUrl = "https://api.test/kelvarin";
  config::SharedConfig shared(config);
  const auto log = testing::MakeTestLogger();
  const auto clock = std::make_shared<SystemClock>();

  const Status status = FetchRemoteConfig(Context::Background(), shared, Requester(client, clock),
                                          "t", log.logger.get());
  ASSERT_FALSE(status.ok());
  const std::string prefix = "failed to fetch remote config: ";
  const std::string& message = status.error().Message();
  ASSERT_TRUE(message.starts_with(prefix)) << message;
  EXPECT_NE(message.find("connection refused"), std::string::npos) << message;
  const auto records = log.log->WithMessage("remote config request failed");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "error");
  // The logged URL is the base URL with the path of the configuration endpoint appended; the
  // base's own "/kelvarin" is kept.
  EXPECT_EQ(records[0]["url"], "https://api.test/kelvarin/kelvarin-collector/agent/configs");
  // The log holds the bare cause and the returned status the same cause behind the prefix, so
  // cutting the prefix off must give equal texts.
  EXPECT_EQ(records[0]["error"], message.substr(prefix.size())) << "the cause that was wrapped";
  EXPECT_EQ(shared.Snapshot().ToEnvironmentString(), config.ToEnvironmentString());
}

}  // namespace
}  // namespace kelvarin::backend

#include "app/gates.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/base64url.hpp"
#include "base/path.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_manager.hpp"
#include "support/memory_log.hpp"
#include "support/test_paths.hpp"

namespace kelvarin::app {
namespace {

namespace paths = testing::backend_path;

std::string Token(const std::string& issuer) {
  return "h." + base64url::EncodeUnpadded(R"({"iss":")" + issuer + R"("})") + ".s";
}

// A State wired to a fake backend and a fake manager whose files live in a scratch folder.
class GatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TOKEN", "KELVARIN_TOKEN", "ENROLL_TOKEN", "KELVARIN_ENROLL_TOKEN"}) {
      saved_[name] = platform::GetEnv(name);
      ASSERT_TRUE(platform::UnsetEnv(name).ok());
    }
    backend_ = std::move(testing::FakeBackend::Start().value());
    state_ = State::New(config::NewFromEnvironment({}).config, AppInfo{"0.13.1", "c", "d", "b"});
    state_->Logger = log_.logger;
    state_->Argv0 = "C:\\tools\\COLLECTOR.EXE";
    state_->Issuers.SetAllowedIssuers(backend_->BaseUrl());
    state_->HTTPClient = http::Client::New("", "ua").value();
    testing::FakeManager::Paths fake_paths;
    fake_paths.osquery = dir_.File("osqueryi");
    fake_paths.environment_file = dir_.File("collector.env");
    manager_ = std::make_shared<testing::FakeManager>(fake_paths);
    state_->ManagerFactory = [this](service::Dependencies) { return manager_; };
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_)
      (void)(value ? platform::SetEnv(name, *value) : platform::UnsetEnv(name));
  }

  testing::ScratchDir dir_;
  testing::TestLogger log_ = testing::MakeTestLogger();
  std::map<std::string, std::optional<std::string>> saved_;
  std::unique_ptr<testing::FakeBackend> backend_;
  std::shared_ptr<testing::FakeManager> manager_;
  std::unique_ptr<State> state_;
};

TEST_F(GatesTest, TrustedTokenSetsTheBaseUrlAndFetchesRemoteConfig) {
  backend_->SetAnswer(paths::kConfigs,
                      testing::Answer::Json(200, R"({"INGEST_INTERVAL_MINUTE":9})"));
  state_->Token = "  " + Token(backend_->BaseUrl()) + "\n";
  ASSERT_TRUE(validate(Context::Background(), *state_).ok());
  EXPECT_EQ(state_->Token, Token(backend_->BaseUrl())) << "white space is trimmed";
  EXPECT_EQ(state_->Config->Snapshot().KelvarinAPIBaseUrl, backend_->BaseUrl());
  EXPECT_EQ(state_->Config->Snapshot().IngestIntervalMinute, 9);
}

TEST_F(GatesTest, UntrustedIssuerFailsWithoutAnyRequest) {
  state_->Token = Token("https://evil.example/kelvarin");
  const Status status = validate(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(), "untrusted JWT issuer: https://evil.example/kelvarin");
  EXPECT_EQ(log_.log->WithMessage("JWT issuer validation failed").size(), 1u);
  EXPECT_TRUE(backend_->Requests().empty());
}

TEST_F(GatesTest, UnreachableBackendOnlyWarns) {
  backend_->SetAnswer(paths::kConfigs, testing::Answer::Json(503, "{}"));
  state_->Token = Token(backend_->BaseUrl());
  ASSERT_TRUE(validate(Context::Background(), *state_).ok());
  EXPECT_EQ(
      log_.log
          ->WithMessage("failed to fetch remote config at startup; continuing with local defaults "
                        "(ConfigReloader will retry in background)")
          .size(),
      1u);
}

TEST_F(GatesTest, MissingTokensAndInstallationsAreExplained) {
  Status status = validate(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(),
            "token is required: run 'sudo TOKEN=<enrollment-token> COLLECTOR register' (or use "
            "--token / --env-file)");

  status = validateRegistered(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(),
            "dependencies not installed, run 'COLLECTOR prepare' to install them");

  std::ofstream(PathFromUtf8(dir_.File("osqueryi"))) << "x";
  std::ofstream(PathFromUtf8(dir_.File("collector.env"))) << "TOKEN=\r\n";
  status = validateRegistered(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().Message().starts_with("collector is not registered\n\n"))
      << status.error().Message();
  EXPECT_TRUE(ensureOSQuery(Context::Background(), *state_).ok());
}

}  // namespace
}  // namespace kelvarin::app

/*
 * Runs the start-up gates (Validate, ValidateRegistered, FinalizeValidation, ReloadConfig) against
 * a State whose HTTP traffic goes to a local fake backend and whose files lie in a scratch folder.
 * A test scripts backend answers, places a token in the State, an env file or the stored file,
 * calls a gate, then reads back the Status, Config, Token, recorded requests and log records.
 * Tokens pass the issuer check when their iss claim equals the fake backend's base URL, the one
 * issuer SetUp allows. Answers have to be scripted before the gate runs, because the remote
 * configuration is fetched inside that call.
 */
#include "app/gates.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "config/deployment.hpp"
#include "platform/environment.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_manager.hpp"
#include "support/identity_queries.hpp"
#include "support/memory_log.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_runner.hpp"
#include "support/test_paths.hpp"
#include "support/unsigned_token.hpp"
#include "token/token.hpp"

namespace kelvarin::app {
namespace {

namespace paths = testing::backend_path;

// The issuer is pasted into the JSON unescaped, so it must hold no quote or backslash.
std::string Token(const std::string& issuer) {
  return testing::UnsignedToken(R"({"iss":")" + issuer + R"("})");
}

// Differs from Token by the enroll claim alone, which is what makes Validate exchange it instead
// of using it as a device token.
std::string EnrollmentToken(const std::string& issuer) {
  return testing::UnsignedToken(R"({"iss":")" + issuer + R"(","enroll":true})");
}

using kelvarin::testing::kSystemInfoSQL;

// A State wired to a fake backend and a fake manager whose files live in a scratch folder.
class GatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values inherited from the shell that runs the tests would otherwise leak into the
    // configuration, since reloading binds from the process environment.
    for (const char* name :
         {"TOKEN", "KELVARIN_TOKEN", "ENROLL_TOKEN", "KELVARIN_ENROLL_TOKEN",
          "KELVARIN_API_BASE_URL", "LOG_LEVEL", "IS_PROD", "INGEST_INTERVAL_MINUTE"}) {
      env_.Unset(name);
    }
    backend_ = std::move(testing::FakeBackend::Start().value());
    // Built from an empty map rather than the process environment, so each test starts from the
    // defaults.
    state_ = State::New(config::NewFromEnvironment({}).config, AppInfo{"0.13.1", "c", "d", "b"});
    state_->Logger = log_.logger;
    // Messages expected below name the program COLLECTOR: the folder and the .EXE ending are
    // dropped, and the case stays as typed.
    state_->Argv0 = "C:\\tools\\COLLECTOR.EXE";
    state_->Issuers.SetAllowedIssuers(backend_->BaseUrl());
    state_->HTTPClient = http::Client::New("", "ua").value();
    // These paths are only named here. Neither file exists until a test writes it, and the tests
    // for missing installations rely on that.
    testing::FakeManager::Paths fake_paths;
    fake_paths.osquery = dir_.File("osqueryi");
    fake_paths.environment_file = dir_.File("collector.env");
    manager_ = std::make_shared<testing::FakeManager>(fake_paths);
    // Reads manager_ at the time of the call, so a test can put another manager in place after
    // SetUp, before its first gate call.
    state_->ManagerFactory = [this](service::Dependencies) { return manager_; };
    state_->OSQueryRunner = runner_;
  }

  // The stand-in osquery answers system_info with one device.
  void InstallOSQuery() {
    // The gate looks for the file's presence, so one byte will do; what the program would print
    // comes from runner_.
    std::ofstream(PathFromUtf8(dir_.File("osqueryi"))) << "x";
    runner_->Answer(kSystemInfoSQL, std::string(R"([{"device_id":"uuid-1","device_name":"pc"}])"));
  }

  // Binary mode keeps line endings exactly as given, so "\r\n" and "\n" reach the parser unchanged
  // on Windows too. Writing the same name again replaces the earlier content.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_.File(name);
    std::ofstream(PathFromUtf8(path), std::ios::binary) << text;
    return path;
  }

  testing::ScratchDir dir_;
  testing::TestLogger log_ = testing::MakeTestLogger();
  testing::ScopedEnv env_;
  std::unique_ptr<testing::FakeBackend> backend_;
  std::shared_ptr<testing::FakeManager> manager_;
  // Shared with the State, so answers scripted after SetUp still reach it.
  std::shared_ptr<testing::ScriptedRunner> runner_ = std::make_shared<testing::ScriptedRunner>();
  // Declared last and therefore destroyed first, while the backend and the scratch folder are
  // still there and the fixture its factory captured is still whole.
  std::unique_ptr<State> state_;
};

TEST_F(GatesTest, TrustedTokenSetsTheBaseUrlAndFetchesRemoteConfig) {
  backend_->SetAnswer(paths::kConfigs,
                      testing::Answer::Json(200, R"({"INGEST_INTERVAL_MINUTE":9})"));
  state_->Token = "  " + Token(backend_->BaseUrl()) + "\n";
  ASSERT_TRUE(Validate(Context::Background(), *state_).ok());
  EXPECT_EQ(state_->Token, Token(backend_->BaseUrl())) << "white space is trimmed";
  // No base URL was configured, so this value can only have been taken from the token's iss claim.
  EXPECT_EQ(state_->Config->Snapshot().KelvarinAPIBaseUrl, backend_->BaseUrl());
  EXPECT_EQ(state_->Config->Snapshot().IngestIntervalMinute, 9);
}

TEST_F(GatesTest, UntrustedIssuerFailsWithoutAnyRequest) {
  // Well formed, but not in the allowed list, so the failure comes from the issuer check and not
  // from parsing.
  state_->Token = Token("https://evil.example/kelvarin");
  const Status status = Validate(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(), "untrusted JWT issuer: https://evil.example/kelvarin");
  EXPECT_EQ(log_.log->WithMessage("JWT issuer validation failed").size(), 1u);
  // The token must not be sent anywhere before its issuer has been accepted.
  EXPECT_TRUE(backend_->Requests().empty());
}

TEST_F(GatesTest, UnreachableBackendOnlyWarns) {
  // The backend is reached but answers with a server error. Start-up must not depend on the remote
  // configuration, so the gate still passes and leaves one log record.
  backend_->SetAnswer(paths::kConfigs, testing::Answer::Json(503, "{}"));
  state_->Token = Token(backend_->BaseUrl());
  ASSERT_TRUE(Validate(Context::Background(), *state_).ok());
  EXPECT_EQ(
      log_.log
          ->WithMessage("failed to fetch remote config at startup; continuing with local defaults "
                        "(ConfigReloader will retry in background)")
          .size(),
      1u);
}

// Walks through three states in turn: no token at all, no osquery, then osquery present with a
// stored file that holds no token.
TEST_F(GatesTest, MissingTokensAndInstallationsAreExplained) {
  Status status = Validate(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(),
            "token is required: run 'sudo TOKEN=<enrollment-token> COLLECTOR register' (or use "
            "--token / --env-file)");

  // Neither osquery nor the stored file exists at this point; the message shows that osquery is
  // checked first.
  status = ValidateRegistered(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(),
            "dependencies not installed, run 'COLLECTOR prepare' to install them");

  std::ofstream(PathFromUtf8(dir_.File("osqueryi"))) << "x";
  // An empty value with a Windows line ending still counts as no token: the "\r" must not be taken
  // for one.
  std::ofstream(PathFromUtf8(dir_.File("collector.env"))) << "TOKEN=\r\n";
  status = ValidateRegistered(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  // Compares the opening only; NotRegisteredMessageHasSixLines checks the full text.
  EXPECT_TRUE(status.error().Message().starts_with("collector is not registered\n\n"))
      << status.error().Message();
  // Needs just the osquery file, so it passes although the collector is still unregistered.
  EXPECT_TRUE(EnsureOSQuery(Context::Background(), *state_).ok());
}

TEST_F(GatesTest, EnrollmentTokenGivenAsTokenIsExchangedAndTheDeviceTokenValidated) {
  // Supplies the device id and name, so that the exchange does not depend on a real osquery.
  InstallOSQuery();
  // Both tokens name the same issuer and differ in the enroll claim, so the Authorization headers
  // below tell which one was sent.
  const std::string enrollment = EnrollmentToken(backend_->BaseUrl());
  const std::string device = Token(backend_->BaseUrl());
  backend_->SetAnswer(
      paths::kEnroll,
      testing::Answer::Json(200, R"({"status":"success","token":")" + device + R"("})"));
  backend_->SetAnswer(paths::kConfigs,
                      testing::Answer::Json(200, R"({"INGEST_INTERVAL_MINUTE":9})"));
  state_->Token = enrollment;
  // A leftover value that must lose: the enrollment token found in Token takes its place for the
  // exchange, and the field is empty afterwards.
  state_->EnrollToken = "replaced";

  const Status status = Validate(Context::Background(), *state_);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(backend_->RequestsTo(paths::kEnroll).at(0).HeaderValue("Authorization"),
            "Bearer " + enrollment);
  EXPECT_EQ(state_->Token, device);
  EXPECT_EQ(state_->EnrollToken, "");
  // Exactly one fetch, carrying the device token, shows that the enrollment token was never used
  // for the configuration.
  const auto configs = backend_->RequestsTo(paths::kConfigs);
  ASSERT_EQ(configs.size(), 1u) << "the device token goes on through the remaining checks";
  EXPECT_EQ(configs[0].HeaderValue("Authorization"), "Bearer " + device);
  EXPECT_EQ(state_->Config->Snapshot().IngestIntervalMinute, 9);
}

TEST_F(GatesTest, FailedEnrollmentIsReturnedAsIsAndStopsTheGate) {
  InstallOSQuery();
  backend_->SetAnswer(paths::kEnroll, testing::Answer::Json(401, "{}"));
  // The other way in: Token stays empty and the enrollment token arrives in its own field.
  state_->EnrollToken = EnrollmentToken(backend_->BaseUrl());
  const Status status = Validate(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  // The whole message is compared, so any prefix added by the gate on the way out would fail here.
  EXPECT_EQ(status.error().Message(), "enrollment failed: invalid or expired enrollment token");
  EXPECT_TRUE(backend_->RequestsTo(paths::kConfigs).empty());
}

TEST_F(GatesTest, EnvFileOptionLoadsTheFileAndRebuildsTheConfiguration) {
  const std::string device = Token(backend_->BaseUrl());
  state_->EnvFile =
      WriteFile("option.env", "TOKEN=" + device + "\nINGEST_INTERVAL_MINUTE=7\nLOG_LEVEL=warn\n");
  // Holding the old record keeps its address in use, so the pointer comparison below cannot be
  // fooled by a new record allocated at the same place.
  const config::ConfigPtr before = state_->Config;
  const Status status = Validate(Context::Background(), *state_);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  // Loading an env file swaps in a new record, unlike ReloadConfig, which changes the existing one
  // in place.
  EXPECT_NE(state_->Config, before);
  EXPECT_EQ(state_->Config->Snapshot().IngestIntervalMinute, 7);
  EXPECT_EQ(state_->Token, device);
  EXPECT_EQ(backend_->RequestsTo(paths::kConfigs).size(), 1u);
}

TEST_F(GatesTest, EnvFileOptionFailures) {
  struct Case {
    std::string file;
    std::string message;
    // Whether State.Config points to a new record once the gate has failed.
    bool config_replaced;
  };
  // The two cases fail on either side of the rebuild. A line with an empty key cannot be set as a
  // variable, so the old record stays. "IS_PROD=yes" is set but does not parse as a bool, so the
  // error comes after the new record, with its interval of 7, is already in place.
  const Case cases[] = {
      {"=no key\n", "failed to load env file: failed to set environment variable ", false},
      {"INGEST_INTERVAL_MINUTE=7\nIS_PROD=yes\n",
       "failed to reload config after env file: env: parse error on field \"IsProd\" of type "
       "\"bool\": parsing \"yes\": invalid syntax",
       true},
  };
  for (const Case& c : cases) {
    state_->EnvFile = WriteFile("option.env", c.file);
    // Taken afresh in each round, because the State is shared between the cases.
    const config::ConfigPtr before = state_->Config;
    const Status status = Validate(Context::Background(), *state_);
    ASSERT_FALSE(status.ok()) << c.file;
    EXPECT_TRUE(status.error().Message().starts_with(c.message)) << status.error().Message();
    EXPECT_EQ(state_->Config != before, c.config_replaced) << c.file;
    if (c.config_replaced) {
      EXPECT_EQ(state_->Config->Snapshot().IngestIntervalMinute, 7) << "even when binding failed";
    }
  }
}

TEST_F(GatesTest, MalformedTokenEmptiesTheBaseUrlAndIsReturnedUnchanged) {
  // The logged prefix is the first 12 characters of the trimmed token plus "...":
  // "not-a-jwt-but-opaque-text" gives "not-a-jwt-bu...". Shorter tokens appear whole, as "abc..."
  // does. The last case has three parts, but its middle one is not valid base64url.
  const std::pair<std::string, std::string> cases[] = {
      {"  not-a-jwt-but-opaque-text ", "not-a-jwt-bu..."},
      {"abc", "abc..."},
      {"h.%%%%.s", "h.%%%%.s..."},
  };
  for (const auto& [token, prefix] : cases) {
    // A fresh log in each round lets the count below be exactly one.
    const testing::TestLogger log = testing::MakeTestLogger();
    state_->Logger = log.logger;
    state_->Token = token;
    const Status status = FinalizeValidation(Context::Background(), *state_);
    ASSERT_FALSE(status.ok()) << token;
    // The parser's own error must come back without a wrapper, so the expected text is obtained by
    // parsing the same trimmed token.
    EXPECT_EQ(status.error().Message(),
              token::ExtractIssuerFromJWT(strings::TrimSpace(token)).error().Message());
    EXPECT_EQ(state_->Config->Snapshot().KelvarinAPIBaseUrl, "") << token;
    const auto malformed = log.log->WithMessage("token is malformed");
    ASSERT_EQ(malformed.size(), 1u) << token;
    EXPECT_EQ(malformed[0]["level"], "debug");
    EXPECT_EQ(malformed[0]["token_prefix"], prefix);
  }
  EXPECT_TRUE(backend_->Requests().empty());
}

TEST_F(GatesTest, StoredFileAtTheStandardPathPreservesHostSettings) {
  backend_->SetAnswer(paths::kConfigs, testing::Answer::Json(200, R"({"LOG_LEVEL":"error"})"));
  // This is the path the manager reports for the stored file, while --env-file names a different
  // one that brings only the token.
  WriteFile("collector.env", "LOG_LEVEL=debug\r\n");
  state_->EnvFile = WriteFile("option.env", "TOKEN=" + Token(backend_->BaseUrl()) + "\n");
  ASSERT_TRUE(Validate(Context::Background(), *state_).ok());
  EXPECT_EQ(state_->Config->Snapshot().LogLevel, "debug")
      << "the stored file's value wins over the backend's, whatever --env-file named";

  // One line of 65,546 bytes (ten for "LOG_LEVEL=" and 65,536 for the value) is more than the
  // parser accepts, so nothing can be preserved from the file.
  WriteFile("collector.env", "LOG_LEVEL=" + std::string(64 * 1024, 'x') + "\n");
  // The token from the first half is still in the State, so the option file is no longer needed.
  state_->EnvFile.clear();
  // A new record drops the "debug" preserved in the first half, which would otherwise win again.
  state_->Config = std::make_shared<config::SharedConfig>(config::NewFromEnvironment({}).config);
  // The first Validate rebuilt the fixture's logger in place; this one records afresh.
  const testing::TestLogger log = testing::MakeTestLogger();
  state_->Logger = log.logger;
  ASSERT_TRUE(Validate(Context::Background(), *state_).ok());
  // With nothing preserved the backend's value applies, and the unparsable file does not fail the
  // gate.
  EXPECT_EQ(state_->Config->Snapshot().LogLevel, "error");
  const auto unparsed = log.log->WithMessage("could not parse stored env file for preservation");
  ASSERT_EQ(unparsed.size(), 1u);
  EXPECT_EQ(unparsed[0]["level"], "debug");
}

TEST_F(GatesTest, NotRegisteredMessageHasSixLines) {
  // With osquery present the dependency check passes, and the absent collector.env decides the
  // outcome.
  std::ofstream(PathFromUtf8(dir_.File("osqueryi"))) << "x";
  const Status status = ValidateRegistered(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(),
            "collector is not registered\n"
            "\n"
            "Please register first using:\n"
            "  sudo TOKEN=<enrollment-token> COLLECTOR register\n"
            "\n"
            "For more information, visit: " +
                std::string(config::deployment::kProductWebsite));
  EXPECT_EQ(NotRegisteredError(*state_).Message(), status.error().Message());
}

// Only a missing file means "not registered"; a file whose status cannot be read is left to the
// loader, whose error says why.
TEST_F(GatesTest, UnreadableStoredFileStatusGoesOnToTheLoader) {
  std::ofstream(PathFromUtf8(dir_.File("osqueryi"))) << "x";
  // 300 characters exceed the 255 that common file systems allow for a name, so asking for the
  // status fails with an error other than "not found".
  const std::string unreadable = dir_.File(std::string(300, 'n'));
  std::error_code error;
  if (std::filesystem::status(PathFromUtf8(unreadable), error).type() ==
      std::filesystem::file_type::not_found) {
    GTEST_SKIP() << "this file system reports an over-long name as missing";
  }
  testing::FakeManager::Paths fake_paths;
  fake_paths.osquery = dir_.File("osqueryi");
  fake_paths.environment_file = unreadable;
  // Replaces the manager before the first gate call, so the State's factory hands out this one.
  manager_ = std::make_shared<testing::FakeManager>(fake_paths);
  const Status status = ValidateRegistered(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().Message().starts_with("failed to load stored env file: "))
      << status.error().Message();
}

TEST_F(GatesTest, ReloadConfigChangesTheOneSharedRecordAndKeepsWhatStartUpSettled) {
  backend_->SetAnswer(paths::kConfigs,
                      testing::Answer::Json(200, R"({"INGEST_INTERVAL_MINUTE":9})"));
  // Competes with the token's issuer: the reload binds this address again, and the issuer must
  // still win.
  env_.Set("KELVARIN_API_BASE_URL", "https://elsewhere.example");
  state_->Token = Token(backend_->BaseUrl());
  ASSERT_TRUE(Validate(Context::Background(), *state_).ok());
  // What the daemon and its remote settings hold from here on.
  const config::ConfigPtr held = state_->Config;

  env_.Set("LOG_LEVEL", "warn");
  // The remote settings also name the interval, so their 9 must beat this 11. LOG_LEVEL is absent
  // from them, so its "warn" comes through.
  env_.Set("INGEST_INTERVAL_MINUTE", "11");
  ASSERT_TRUE(ReloadConfig(Context::Background(), *state_).ok());
  EXPECT_EQ(state_->Config, held) << "one record for the State, the daemon and the shipper";
  const config::Config reloaded = held->Snapshot();
  EXPECT_EQ(reloaded.LogLevel, "warn");
  EXPECT_EQ(reloaded.KelvarinAPIBaseUrl, backend_->BaseUrl()) << "the token's issuer stays";
  EXPECT_EQ(reloaded.IngestIntervalMinute, 9) << "the remote settings apply again";
  const auto done = log_.log->WithMessage("Configuration reloaded successfully");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["level"], "info");

  // Binding fails after the environment was read. Here the shared record must stay untouched, in
  // contrast to the --env-file path, which replaces it even on this error.
  env_.Set("IS_PROD", "yes");
  const Status status = ReloadConfig(Context::Background(), *state_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message(),
            R"(env: parse error on field "IsProd" of type "bool": parsing "yes": invalid syntax)");
  EXPECT_EQ(held->Snapshot().LogLevel, "warn") << "a failed reload changes nothing";
  // Still the single record of the first reload; the failed one must not report success.
  EXPECT_EQ(log_.log->WithMessage("Configuration reloaded successfully").size(), 1u);
}

TEST_F(GatesTest, ReloadConfigKeepsStoredHostSettingsUnlessTheEnvironmentNamesThem) {
  // Seeds the entry that reading a stored file with LOG_LEVEL=debug would leave.
  state_->Config->Update([](config::Config& c) { c.preserved["LOG_LEVEL"] = "debug"; });
  ASSERT_TRUE(ReloadConfig(Context::Background(), *state_).ok());
  EXPECT_EQ(state_->Config->Snapshot().preserved.at("LOG_LEVEL"), "debug");
  // Once the environment names the setting, the preserved entry itself takes the new value; it is
  // not removed.
  env_.Set("LOG_LEVEL", "error");
  ASSERT_TRUE(ReloadConfig(Context::Background(), *state_).ok());
  EXPECT_EQ(state_->Config->Snapshot().preserved.at("LOG_LEVEL"), "error");
  EXPECT_TRUE(backend_->Requests().empty()) << "no device token: nothing is fetched";
}

}  // namespace
}  // namespace kelvarin::app

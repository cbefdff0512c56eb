/*
 * Runs PerformEnrollment against a local fake backend, a scripted osquery and a service manager
 * that keeps written text in memory. The fixture sets up an enrollment that succeeds. One test
 * checks everything such a run sends, stores and adopts; the other breaks one thing per case and
 * checks that nothing changed. The State, log, manager and runner are made anew by Reset, while
 * the backend and its list of requests last for the whole test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/gates.hpp"
#include "base/path.hpp"
#include "platform/environment.hpp"
#include "support/fake_backend.hpp"
#include "support/identity_queries.hpp"
#include "support/memory_log.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_runner.hpp"
#include "support/test_paths.hpp"
#include "support/unsigned_token.hpp"

namespace kelvarin::app {
namespace {

namespace paths = testing::backend_path;

using kelvarin::testing::kSystemInfoSQL;
// Differs from the fake backend's address, so a base URL left alone can be told from one that
// enrollment overwrote.
constexpr const char* kEnvironmentBefore = "https://before.example/kelvarin";

std::string Jwt(const std::string& claims) { return testing::UnsignedToken(claims); }

// The manager as enrollment sees it: where osquery and the environment file are (the latter may
// be unknown), and the file's store, which keeps every text written or refuses to write.
class StoreManager final : public service::Manager {
 public:
  std::string osquery;
  // Starts as an empty path; a case can put an Error here to make the location unknown.
  Result<std::string> environment_file = std::string();
  // A default Status is ok, so writes succeed until a case assigns an Error.
  Status write_answer;
  std::vector<std::string> written;

  Result<std::string> GetEnvironmentFilePath() override { return environment_file; }
  std::string GetOSQueryBinaryPath() override { return osquery; }
  Status WriteEnvironmentFile(const std::string& text) override {
    // A refused write is not recorded, so an empty list means that nothing was stored, also when
    // the write itself is what fails.
    if (write_answer.ok()) written.push_back(text);
    return write_answer;
  }

  // Enrollment asks for nothing else.
  Status CreateService(const std::string&) override { return Unused(); }
  std::string GetServiceFilePath() override { return {}; }
  std::string GetServiceName() override { return {}; }
  models::ServiceStatus GetServiceStatus() override { return {}; }
  std::string GetSystemBinaryPath() override { return {}; }
  Status InstallServiceUnit(const std::string&) override { return Unused(); }
  bool IsServiceRunning(const std::string&) override { return false; }
  Status RemoveService() override { return Unused(); }
  Status RestartService(const std::string&) override { return Unused(); }
  bool ServiceExists(const std::string&) override { return false; }
  Status StartService(const std::string&) override { return Unused(); }
  Status StopService(const std::string&) override { return Unused(); }

 private:
  // An unexpected call gets an error with its own text, which would show up in the status a test
  // compares.
  static Status Unused() { return Error("not expected during enrollment"); }
};

class EnrollmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend starts first because its address becomes the issuer in both tokens.
    backend_ = std::move(testing::FakeBackend::Start().value());
    // The two tokens share the issuer and differ in the enroll claim, so a test can tell which of
    // them was sent and which was adopted.
    enrollment_ = Jwt(R"({"iss":")" + backend_->BaseUrl() + R"(","enroll":true})");
    device_ = Jwt(R"({"iss":")" + backend_->BaseUrl() + R"("})");
    // Only the file's existence matters: the scripted runner answers the queries, and this file is
    // not executed.
    std::ofstream(PathFromUtf8(dir_.File("osqueryi"))) << "x";
    Reset();
  }

  // A State that holds only the enrollment token, and a process environment that names it too.
  void Reset() {
    log_ = testing::MakeTestLogger();
    // Built from an empty set of variables, so the settings of the machine running the test do not
    // leak in.
    state_ = State::New(config::NewFromEnvironment({}).config, AppInfo{"0.13.1", "c", "d", "b"});
    state_->Logger = log_.logger;
    // The "no osquery" case expects 'COLLECTOR prepare' in its message: the folder and the .EXE
    // ending are dropped from this path.
    state_->Argv0 = "C:\\tools\\COLLECTOR.EXE";
    // The fake backend is the allowed issuer, which is what makes any other address fail the
    // issuer check.
    state_->Issuers.SetAllowedIssuers(backend_->BaseUrl());
    state_->HTTPClient = http::Client::New("", "ua").value();
    state_->EnrollToken = enrollment_;
    manager_ = std::make_shared<StoreManager>();
    manager_->osquery = dir_.File("osqueryi");
    manager_->environment_file = dir_.File("collector.env");
    // Looks manager_ up when called, so the State gets the same object that the test inspects and
    // a case alters.
    state_->ManagerFactory = [this](service::Dependencies) { return manager_; };
    runner_ = std::make_shared<testing::ScriptedRunner>();
    // The device_id of this row is what arrives at the backend as "uuid".
    runner_->Answer(kSystemInfoSQL, std::string(R"([{"device_id":"uuid-1","device_name":"pc"}])"));
    state_->OSQueryRunner = runner_;
    // Set again on each Reset because the "token refused" case replaces it with a 401.
    backend_->SetAnswer(paths::kEnroll, testing::Answer::Json(200, R"({"status":"success",)"
                                                                   R"("token":")" +
                                                                       device_ + R"("})"));
    // The "env file unreadable" case leaves this file behind, and it would make the next case fail
    // at the same step.
    std::filesystem::remove(PathFromUtf8(dir_.File("collector.env")));
    // The variables enrollment reads or changes; env_ puts them back after the test.
    env_.Unset("TOKEN")
        .Set("KELVARIN_API_BASE_URL", kEnvironmentBefore)
        .Set("ENROLL_TOKEN", enrollment_)
        .Set("KELVARIN_ENROLL_TOKEN", enrollment_);
  }

  // Binary mode keeps "\n" as written on Windows too. Returns the full path, ready for
  // State.EnvFile.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_.File(name);
    std::ofstream(PathFromUtf8(path), std::ios::binary) << text;
    return path;
  }

  // Members are destroyed in reverse order: the State goes first, while the fakes it was given
  // still exist, and the environment is put back last.
  testing::ScopedEnv env_;
  testing::ScratchDir dir_;
  std::unique_ptr<testing::FakeBackend> backend_;
  std::string enrollment_;
  std::string device_;
  testing::TestLogger log_;
  std::shared_ptr<StoreManager> manager_;
  std::shared_ptr<testing::ScriptedRunner> runner_;
  std::unique_ptr<State> state_;
};

TEST_F(EnrollmentTest, SuccessAdoptsTheDeviceIdentity) {
  // LOG_LEVEL stands for an unrelated setting that must survive the rewrite; the old enrollment
  // entry must be gone from it.
  state_->EnvFile = WriteFile("option.env", "LOG_LEVEL=debug\nKELVARIN_ENROLL_TOKEN=old\n");
  const Status status = PerformEnrollment(Context::Background(), *state_);
  ASSERT_TRUE(status.ok()) << status.error().Message();

  EXPECT_EQ(state_->Token, device_);
  EXPECT_EQ(state_->EnrollToken, "");
  EXPECT_EQ(state_->Config->Snapshot().KelvarinAPIBaseUrl, backend_->BaseUrl());
  // The process environment must agree with the State, since rebuilding the configuration reads it
  // again.
  EXPECT_EQ(platform::GetEnv("TOKEN"), device_);
  EXPECT_EQ(platform::GetEnv("KELVARIN_API_BASE_URL"), backend_->BaseUrl());
  EXPECT_EQ(platform::GetEnv("ENROLL_TOKEN"), std::nullopt);
  EXPECT_EQ(platform::GetEnv("KELVARIN_ENROLL_TOKEN"), std::nullopt);

  // The entries come from the named file; the rewrite goes to the manager's location.
  EXPECT_EQ(manager_->written,
            std::vector<std::string>{"KELVARIN_API_BASE_URL=" + backend_->BaseUrl() +
                                     "\r\nLOG_LEVEL=debug\r\nTOKEN=" + device_ + "\r\n"});

  const auto requests = backend_->RequestsTo(paths::kEnroll);
  ASSERT_EQ(requests.size(), 1u);
  // The request carries the enrollment token, compared with the fixture's copy because the State's
  // own has been cleared by now.
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), "Bearer " + enrollment_);
  const nlohmann::json body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["uuid"], "uuid-1");
  // Worked out the same way as in PerformEnrollment, so the test also holds on a machine whose
  // name cannot be read.
  const std::string host = platform::HostName().ok() ? *platform::HostName() : "";
  for (const char* key : {"hostname", "computer_name", "local_hostname"}) {
    EXPECT_EQ(body[key], host) << key;
  }

  for (const char* message :
       {"enrollment started", "enrollment successful; device token written to env file"}) {
    const auto records = log_.log->WithMessage(message);
    ASSERT_EQ(records.size(), 1u) << message;
    EXPECT_EQ(records[0]["device_uuid"], "uuid-1") << message;
    EXPECT_EQ(records[0]["backend_url"], backend_->BaseUrl()) << message;
  }
}

// Whatever step fails, the State, the process environment and the stored file stay as they were.
TEST_F(EnrollmentTest, FailuresAreWrappedAndChangeNothing) {
  struct Case {
    std::string name;
    // Runs after Reset and reads the fixture's members at that moment, so it alters the objects
    // the coming enrollment will use.
    std::function<void()> breakage;
    std::string message;  // the whole text, or its beginning when it ends in ": "
    bool sent;            // whether the exchange reached the backend
    std::string record;   // the error record written, if any
  };
  // A readable issuer that is not on the allowed list, so the case gets past token parsing and
  // stops at the issuer check.
  const std::string unknown_issuer = "https://evil.example/kelvarin";
  // The cases follow the order of the steps in PerformEnrollment, which is why "sent" is false up
  // to the missing system_info row and true from the refused token on. In "env file unreadable"
  // one line of 2 + 65536 = 65538 characters makes the parser fail.
  const std::vector<Case> cases = {
      {"unreadable token", [&] { state_->EnrollToken = "opaque"; },
       "invalid enrollment token: invalid token provided", false, ""},
      {"untrusted issuer",
       [&] { state_->EnrollToken = Jwt(R"({"iss":")" + unknown_issuer + R"(","enroll":true})"); },
       "enrollment token issuer not trusted: untrusted JWT issuer: " + unknown_issuer, false, ""},
      {"no osquery", [&] { manager_->osquery = dir_.File("absent"); },
       "dependencies not installed, run 'COLLECTOR prepare' to install them", false, ""},
      {"device identity unreadable",
       [&] { runner_->Answer(kSystemInfoSQL, Error("osquery exited with status 1")); },
       "failed to get device uuid for enrollment: osquery exited with status 1", false, ""},
      {"no system_info row", [&] { runner_->Answer(kSystemInfoSQL, std::string("[]")); },
       "enrollment failed: uuid is required for enrollment", false, "enrollment failed"},
      {"token refused",
       [&] { backend_->SetAnswer(paths::kEnroll, testing::Answer::Json(401, "{}")); },
       "enrollment failed: invalid or expired enrollment token", true, "enrollment failed"},
      {"no env file location", [&] { manager_->environment_file = Error("no home directory"); },
       "cannot determine env file path: no home directory", true, ""},
      {"env file unreadable",
       [&] { WriteFile("collector.env", "A=" + std::string(64 * 1024, 'x') + "\n"); },
       "failed to read env file for rewrite: error reading env file: ", true, ""},
      {"env file not writable", [&] { manager_->write_answer = Error("access denied"); },
       "failed to persist device token: access denied", true, "failed to persist device token"},
  };
  for (const Case& c : cases) {
    Reset();
    c.breakage();
    // Taken after the breakage, because two cases replace the token themselves; what counts is
    // that enrollment does not change it.
    const std::string enroll_token = state_->EnrollToken;
    const std::string base_url = state_->Config->Snapshot().KelvarinAPIBaseUrl;
    // The backend keeps requests from earlier cases, so only the difference says whether this one
    // sent anything.
    const std::size_t sent_before = backend_->RequestsTo(paths::kEnroll).size();

    const Status status = PerformEnrollment(Context::Background(), *state_);
    ASSERT_FALSE(status.ok()) << c.name;
    const std::string& message = status.error().Message();
    // Applies to the env file case, where the rest of the text comes from the parser.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
    EXPECT_EQ(backend_->RequestsTo(paths::kEnroll).size() - sent_before, c.sent ? 1u : 0u)
        << c.name;
    if (!c.record.empty()) {
      const auto records = log_.log->WithMessage(c.record);
      ASSERT_EQ(records.size(), 1u) << c.name;
      EXPECT_EQ(records[0]["level"], "error") << c.name;
      // The record holds the cause without the wrapping. For "enrollment failed: uuid is required
      // for enrollment" the separator is at 17, so the text from 19 on is expected.
      EXPECT_EQ(records[0]["error"], message.substr(message.find(": ") + 2)) << c.name;
      // Of the cases with a record, the one that sent nothing is the missing system_info row,
      // whose uuid is empty.
      EXPECT_EQ(records[0]["device_uuid"], c.sent ? "uuid-1" : "") << c.name;
      EXPECT_EQ(records[0]["backend_url"], backend_->BaseUrl()) << c.name;
    }

    EXPECT_EQ(state_->Token, "") << c.name;
    EXPECT_EQ(state_->EnrollToken, enroll_token) << c.name;
    EXPECT_EQ(state_->Config->Snapshot().KelvarinAPIBaseUrl, base_url) << c.name;
    EXPECT_EQ(platform::GetEnv("TOKEN"), std::nullopt) << c.name;
    EXPECT_EQ(platform::GetEnv("KELVARIN_API_BASE_URL"), kEnvironmentBefore) << c.name;
    // Compared with the fixture's token, not enroll_token: Reset put that one into the
    // environment, and the breakages alter only the State's.
    EXPECT_EQ(platform::GetEnv("ENROLL_TOKEN"), enrollment_) << c.name;
    EXPECT_EQ(platform::GetEnv("KELVARIN_ENROLL_TOKEN"), enrollment_) << c.name;
    EXPECT_TRUE(manager_->written.empty()) << c.name;
  }
}

}  // namespace
}  // namespace kelvarin::app

// The `daemon` command of the POSIX build runs in the foreground, as a systemd unit would, until
// SIGTERM, against the in-process fake backend.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "service/layout.hpp"
#include "support/fake_backend.hpp"
#include "support/run_product.hpp"
#include "support/test_paths.hpp"
#include "support/unsigned_token.hpp"

namespace kelvarin {
namespace {

namespace paths = testing::backend_path;

using kelvarin::testing::kTrustedPort;

// The product started in the background with `environment`, its output in `log_path`.
pid_t SpawnProduct(const std::vector<std::string>& args,
                   const platform::EnvironmentMap& environment, const std::string& log_path) {
  const std::string program = testing::BuiltProgram("kelvarin-collector");
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits until `done` holds, checking whenever the backend receives a request.
template <class Condition>
bool WaitUntil(const testing::FakeBackend& backend, Condition done) {
  for (std::size_t seen = backend.Requests().size(); !done(); ++seen) {
    if (!backend.WaitForRequests(seen + 1, std::chrono::seconds(60))) return done();
  }
  return true;
}

// The product's `daemon` in the background against the fake backend, with the stand-in osquery
// at its managed path in a scratch data root.
class DaemonE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FakeBackend::Options options;
    options.port = kTrustedPort;
    auto started = testing::FakeBackend::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
    const service::InstallLayout layout = service::PosixLayout(root_.path(), "kelvarin-collector");
    std::filesystem::create_directories(PathFromUtf8(layout.osquery_primary).parent_path());
    std::filesystem::copy_file(PathFromUtf8(testing::BuiltProgram("fake_osqueryi")),
                               PathFromUtf8(layout.osquery_primary));
  }

  pid_t StartDaemon(platform::EnvironmentMap extra = {}) {
    extra["KELVARIN_DATA_ROOT"] = root_.path();
    // The daemon writes its results (and its journal of pending uploads) under the temporary
    // folder: a private one keeps what another process left in the shared one out of the test.
    const std::string temp = root_.File("tmp");
    std::filesystem::create_directories(PathFromUtf8(temp));
    extra["TMPDIR"] = temp;
    extra["TOKEN"] =
        testing::UnsignedToken(R"({"iss":")" + backend_->BaseUrl() + R"(","sub":"device-1"})");
    return SpawnProduct({"daemon"}, testing::ProductEnvironment(extra), log_path_);
  }

  struct Ended {
    int wait_status = 0;
    std::string log;
  };
  // Sends SIGTERM and waits for the daemon's end.
  Ended Terminate(pid_t pid) {
    ::kill(pid, SIGTERM);
    Ended ended;
    EXPECT_EQ(::waitpid(pid, &ended.wait_status, 0), pid);
    const Result<std::string> read = platform::ReadWholeFile(log_path_);
    ended.log = read.ok() ? *read : "";
    return ended;
  }

  testing::ScratchDir root_;
  const std::string log_path_ = root_.File("daemon.log");
  std::unique_ptr<testing::FakeBackend> backend_;
};

TEST_F(DaemonE2ETest, RunsInTheForegroundUntilTerminated) {
  const pid_t pid = StartDaemon();
  ASSERT_GT(pid, 0);

  const bool fetched = backend_->WaitForRequests(2, std::chrono::seconds(60));
  const bool catalogs_asked = !backend_->RequestsTo(paths::kCatalogs).empty();
  const Ended ended = Terminate(pid);
  const std::string& log = ended.log;
  EXPECT_TRUE(fetched && catalogs_asked) << log;
  ASSERT_TRUE(WIFEXITED(ended.wait_status)) << log;
  EXPECT_EQ(WEXITSTATUS(ended.wait_status), 0) << log;
  EXPECT_NE(log.find("Daemon shutting down"), std::string::npos) << log;
}

// The backend switches collection off, then on with a sync-now; the results arrive with the
// command's id, its outcome is reported, and the daemon's own records reach the log endpoint.
TEST_F(DaemonE2ETest, ObeysTheBackendsCommandsAndShipsItsLog) {
  backend_->QueueAnswers(
      paths::kCommandsPending,
      {testing::Answer::Json(200, R"({"status":"ok","ingest_enabled":false,"data":[]})"),
       testing::Answer::Json(200, R"({"status":"ok","ingest_enabled":true,"data":[)"
                                  R"({"command_id":"s1","type":"sync-now"}]})")});
  const pid_t pid = StartDaemon(
      {{"COMMAND_POLL_INTERVAL_SECONDS", "1"}, {"LOG_SHIP_URL", backend_->LogShipUrl()}});
  ASSERT_GT(pid, 0);

  const std::string result_path = "/kelvarin-collector/agent/commands/s1/result";
  const bool reported =
      WaitUntil(*backend_, [&] { return !backend_->RequestsTo(result_path).empty(); });
  const std::string log = Terminate(pid).log;
  ASSERT_TRUE(reported) << log;
  EXPECT_EQ(backend_->RequestsTo(result_path)[0].body,
            R"({"status":"done","result":"sync completed"})");
  const auto uploads = backend_->RequestsTo(paths::kIngest);
  ASSERT_FALSE(uploads.empty()) << log;
  EXPECT_NE(uploads[0].body.find(R"("command_id":"s1")"), std::string::npos)
      << uploads.size() << " uploads; the first begins " << uploads[0].body.substr(0, 300) << "\n"
      << log;

  std::string shipped;
  for (const auto& request : backend_->RequestsTo(paths::kLogIngest)) shipped += request.body;
  for (const char* message :
       {"Applied ingestion desired state", "command execution complete", "Daemon shutting down"}) {
    EXPECT_NE(shipped.find(message), std::string::npos) << message << "\n" << shipped;
  }
}

}  // namespace
}  // namespace kelvarin

// The `daemon` command of the POSIX build runs in the foreground, as a systemd unit would, until
// SIGTERM, against the in-process fake backend.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.hpp"
#include "config/child_environment.hpp"
#include "platform/file.hpp"
#include "service/layout.hpp"
#include "support/fake_backend.hpp"
#include "support/test_paths.hpp"
#include "support/unsigned_token.hpp"

namespace kelvarin {
namespace {

namespace paths = testing::backend_path;

constexpr std::uint16_t kTrustedPort = 18080;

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

TEST(DaemonE2ETest, RunsInTheForegroundUntilTerminated) {
  testing::FakeBackend::Options options;
  options.port = kTrustedPort;
  auto started = testing::FakeBackend::Start(options);
  ASSERT_TRUE(started.ok()) << started.error().Message();
  const std::unique_ptr<testing::FakeBackend> backend = std::move(*started);

  const testing::ScratchDir root;
  const service::InstallLayout layout = service::PosixLayout(root.path(), "kelvarin-collector");
  std::filesystem::create_directories(PathFromUtf8(layout.osquery_primary).parent_path());
  std::filesystem::copy_file(PathFromUtf8(testing::BuiltProgram("fake_osqueryi")),
                             PathFromUtf8(layout.osquery_primary));

  platform::EnvironmentMap environment = config::ChildEnvironment();
  for (const char* name :
       {"IS_PROD", "LOG_LEVEL", "KELVARIN_FAKE_OSQUERY_FIXTURE", "HTTP_PROXY", "http_proxy"}) {
    environment.erase(name);
  }
  environment["KELVARIN_DATA_ROOT"] = root.path();
  environment["OUTPUT_DIR"] = root.File("out");
  environment["TOKEN"] =
      testing::UnsignedToken(R"({"iss":")" + backend->BaseUrl() + R"(","sub":"device-1"})");
  const std::string log_path = root.File("daemon.log");
  const pid_t pid = SpawnProduct({"daemon"}, environment, log_path);
  ASSERT_GT(pid, 0);

  const bool fetched = backend->WaitForRequests(2, std::chrono::seconds(60));
  const bool catalogs_asked = !backend->RequestsTo(paths::kCatalogs).empty();
  ::kill(pid, SIGTERM);
  int wait_status = 0;
  ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
  const Result<std::string> read = platform::ReadWholeFile(log_path);
  const std::string log = read.ok() ? *read : "";
  EXPECT_TRUE(fetched && catalogs_asked) << log;
  ASSERT_TRUE(WIFEXITED(wait_status)) << log;
  EXPECT_EQ(WEXITSTATUS(wait_status), 0) << log;
  EXPECT_NE(log.find("Daemon shutting down"), std::string::npos) << log;
}

// The backend switches collection off, then on with a sync-now; the results arrive with the
// command's id, its outcome is reported, and the daemon's own records reach the log endpoint.
TEST(DaemonE2ETest, ObeysTheBackendsCommandsAndShipsItsLog) {
  testing::FakeBackend::Options options;
  options.port = kTrustedPort;
  auto started = testing::FakeBackend::Start(options);
  ASSERT_TRUE(started.ok()) << started.error().Message();
  const std::unique_ptr<testing::FakeBackend> backend = std::move(*started);
  backend->QueueAnswers(
      paths::kCommandsPending,
      {testing::Answer::Json(200, R"({"status":"ok","ingest_enabled":false,"data":[]})"),
       testing::Answer::Json(200, R"({"status":"ok","ingest_enabled":true,"data":[)"
                                  R"({"command_id":"s1","type":"sync-now"}]})")});

  const testing::ScratchDir root;
  const service::InstallLayout layout = service::PosixLayout(root.path(), "kelvarin-collector");
  std::filesystem::create_directories(PathFromUtf8(layout.osquery_primary).parent_path());
  std::filesystem::copy_file(PathFromUtf8(testing::BuiltProgram("fake_osqueryi")),
                             PathFromUtf8(layout.osquery_primary));
  platform::EnvironmentMap environment = config::ChildEnvironment();
  for (const char* name :
       {"IS_PROD", "LOG_LEVEL", "KELVARIN_FAKE_OSQUERY_FIXTURE", "HTTP_PROXY", "http_proxy"}) {
    environment.erase(name);
  }
  environment["KELVARIN_DATA_ROOT"] = root.path();
  environment["OUTPUT_DIR"] = root.File("out");
  environment["COMMAND_POLL_INTERVAL_SECONDS"] = "1";
  environment["LOG_SHIP_URL"] = backend->LogShipUrl();
  environment["TOKEN"] =
      testing::UnsignedToken(R"({"iss":")" + backend->BaseUrl() + R"(","sub":"device-1"})");
  const std::string log_path = root.File("daemon.log");
  const pid_t pid = SpawnProduct({"daemon"}, environment, log_path);
  ASSERT_GT(pid, 0);

  const std::string result_path = "/kelvarin-collector/agent/commands/s1/result";
  const bool reported =
      WaitUntil(*backend, [&] { return !backend->RequestsTo(result_path).empty(); });
  ::kill(pid, SIGTERM);
  int wait_status = 0;
  ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
  const Result<std::string> read = platform::ReadWholeFile(log_path);
  const std::string log = read.ok() ? *read : "";
  ASSERT_TRUE(reported) << log;
  EXPECT_EQ(backend->RequestsTo(result_path)[0].body,
            R"({"status":"done","result":"sync completed"})");
  const auto uploads = backend->RequestsTo(paths::kIngest);
  ASSERT_FALSE(uploads.empty()) << log;
  EXPECT_NE(uploads[0].body.find(R"("command_id":"s1")"), std::string::npos);

  std::string shipped;
  for (const auto& request : backend->RequestsTo(paths::kLogIngest)) shipped += request.body;
  for (const char* message :
       {"Applied ingestion desired state", "command execution complete", "Daemon shutting down"}) {
    EXPECT_NE(shipped.find(message), std::string::npos) << message << "\n" << shipped;
  }
}

}  // namespace
}  // namespace kelvarin

// The real executable of this build against the in-process fake backend and the stand-in
// osquery, with the managed paths in a scratch folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/path.hpp"
#include "config/env_file.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "service/control.hpp"
#include "service/layout.hpp"
#include "support/fake_backend.hpp"
#include "support/memory_log.hpp"
#include "support/open_folder.hpp"
#include "support/run_product.hpp"
#include "support/test_paths.hpp"
#include "support/unsigned_token.hpp"

namespace kelvarin {
namespace {

using testing::FakeBackend;

namespace paths = testing::backend_path;

// The test builds trust this loopback issuer (KELVARIN_TRUSTED_ISSUERS of their presets).
using kelvarin::testing::kTrustedPort;

// TearDown stops and removes the service by this name, so it has to equal the name given to the
// layouts in SetUp.
constexpr char kServiceName[] = "kelvarin-collector";

// Callers splice the backend's BaseUrl() into the claims as `iss`, so the backend must be running
// before a token can be built.
std::string Token(const std::string& claims) { return testing::UnsignedToken(claims); }

// Each test gets its own scratch root, fake backend and device token. SetUp computes the managed
// paths from the root, and Run() hands the same root to the child process, so that a file a test
// plants through layout_ is one the agent finds.
class RunOnceE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeBackend::Options options;
    options.port = kTrustedPort;
    auto started = FakeBackend::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
    device_token_ = Token(R"({"iss":")" + backend_->BaseUrl() + R"(","sub":"device-1"})");
    // The Windows layout takes the root for both of its base folders, matching Run(), which sets
    // ProgramData and ProgramFiles to that same root. If the two drifted apart, the agent would
    // look where the test put nothing.
    layout_ = platform::OperatingSystemName() == "windows"
                  ? service::WindowsLayout(root_.path(), root_.path(), "kelvarin-collector")
                  : service::PosixLayout(root_.path(), "kelvarin-collector");
  }

  // On Windows `register` goes on to create the agent's service, which must not outlive the test:
  // it would run on against the next tests' backend and stand in the way of their services.
  void TearDown() override {
    const testing::TestLogger log = testing::MakeTestLogger();
    const service::ServiceControl control(service::NewPlatformServiceSystem(),
                                          std::make_shared<SystemClock>(), log.logger);
    // Tests that never got as far as creating a service have nothing to clean up.
    if (!control.Exists(kServiceName)) return;
    // A failed stop is tolerated, as the service may already have ended; the removal is what must
    // succeed.
    [[maybe_unused]] const Status stopped = control.Stop(kServiceName);
    EXPECT_TRUE(control.Remove(kServiceName).ok());
  }

  // Call it once per test: copy_file without options throws when the target already exists.
  void InstallStandInOSQuery() {
    std::filesystem::create_directories(PathFromUtf8(layout_.osquery_primary).parent_path());
    std::filesystem::copy_file(PathFromUtf8(testing::BuiltProgram("fake_osqueryi")),
                               PathFromUtf8(layout_.osquery_primary));
  }

  platform::ProcessOutput Run(std::vector<std::string> args, platform::EnvironmentMap extra = {}) {
    // try_emplace leaves a value the caller passed in `extra` untouched, so a test can override a
    // single path and still get the other defaults.
    extra.try_emplace("ProgramData", root_.path());
    extra.try_emplace("ProgramFiles", root_.path());
    extra.try_emplace("KELVARIN_DATA_ROOT", root_.path());
    return testing::RunProduct(std::move(args), extra);
  }

  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> files;
    // With an error code the iterator does not throw on a folder that is not there: it equals the
    // end iterator, and the list comes back empty.
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(out_dir_), missing)) {
      files.push_back(PathToUtf8(entry.path()));
    }
    return files;
  }

  testing::ScratchDir root_;
  // Initialised from root_, and members are initialised in the order of their declaration, so
  // root_ must stay above it.
  const std::string out_dir_ = root_.File("out");
  std::unique_ptr<FakeBackend> backend_;
  std::string device_token_;
  service::InstallLayout layout_;
};

// The same device token is given once as an argument and once through the environment, and both
// runs must lead to the same upload.
TEST_F(RunOnceE2ETest, UploadsTheResultFileByteForByteWithEachTokenSource) {
  InstallStandInOSQuery();
  const std::vector<std::pair<std::vector<std::string>, platform::EnvironmentMap>> cases = {
      {{"run-once", "--token", device_token_, "-o", out_dir_, "--keep-files"}, {}},
      {{"run-once", "-o", out_dir_, "--keep-files"}, {{"TOKEN", device_token_}}},
  };
  for (const auto& [args, extra] : cases) {
    // The backend keeps its requests across the cases, so each case counts from what was there
    // before: the first expects 0 + 1 uploads, the second 1 + 1.
    const std::size_t before = backend_->RequestsTo(paths::kIngest).size();
    const platform::ProcessOutput output = Run(args, extra);
    ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
    const auto uploads = backend_->RequestsTo(paths::kIngest);
    ASSERT_EQ(uploads.size(), before + 1) << output.stderr_text;
    EXPECT_EQ(uploads.back().HeaderValue("Authorization"), "Bearer " + device_token_);
    const auto files = OutputFiles();
    ASSERT_EQ(files.size(), 1u);
    // --keep-files leaves the file in place after the upload, which allows comparing it with the
    // request body byte by byte.
    EXPECT_EQ(platform::ReadWholeFile(files.front()).value(), uploads.back().body);
    const auto batch = nlohmann::json::parse(uploads.back().body);
    EXPECT_EQ(batch["catalog_name"], "inventory");
    // A command id belongs to uploads that a backend command asked for, and nobody ordered this
    // run.
    EXPECT_FALSE(batch.contains("command_id"));
    // Without this the second case would find two files and fail its count of one.
    std::filesystem::remove(PathFromUtf8(files.front()));
  }
}

// Neither the arguments nor the environment carry a token here, so both runs depend on the stored
// file.
TEST_F(RunOnceE2ETest, StoredEnvironmentFileDeletesUploadedFilesAndDryRunSendsNothing) {
  InstallStandInOSQuery();
  std::filesystem::create_directories(PathFromUtf8(layout_.home));
  // Binary mode keeps the stream from expanding the newline on Windows, so the line ends in
  // exactly one CR LF on each system. The temporary stream closes at the end of the statement,
  // before the agent starts.
  std::ofstream(PathFromUtf8(layout_.environment_file), std::ios::binary)
      << "TOKEN=" << device_token_ << "\r\n";

  platform::ProcessOutput output = Run({"run-once", "-o", out_dir_});
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  EXPECT_EQ(backend_->RequestsTo(paths::kIngest).size(), 1u);
  EXPECT_TRUE(OutputFiles().empty()) << "uploaded files are deleted";

  output = Run({"run-once", "--dry-run", "-o", out_dir_});
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  // The count covers both runs: it is still the 1 from the first.
  EXPECT_EQ(backend_->RequestsTo(paths::kIngest).size(), 1u) << "a dry run sends nothing";
  EXPECT_EQ(OutputFiles().size(), 1u) << "and keeps its file";
}

// With neither osquery nor a registration the first run reports the dependencies, which shows the
// order of the gates; once osquery is there, the second run gets as far as the missing
// registration.
TEST_F(RunOnceE2ETest, GatesExplainWhatIsMissing) {
  platform::ProcessOutput output = Run({"run-once"});
  EXPECT_EQ(output.exit_code, 1u);
  EXPECT_NE(output.stderr_text.find(
                "dependencies not installed, run 'kelvarin-collector prepare' to install them"),
            std::string::npos)
      << output.stderr_text;

  InstallStandInOSQuery();
  output = Run({"run-once"});
  EXPECT_EQ(output.exit_code, 1u);
  const std::string& err = output.stderr_text;
  EXPECT_NE(err.find("collector is not registered\n\nPlease register first using:\n  sudo "
                     "TOKEN=<enrollment-token> "
                     "kelvarin-collector register\n\nFor more information, visit: "),
            std::string::npos)
      << err;
  // Both gates stop the run before it contacts the backend at all.
  EXPECT_TRUE(backend_->Requests().empty());
}

TEST_F(RunOnceE2ETest, SystemInfoPrintsIndentedJson) {
  InstallStandInOSQuery();
  const platform::ProcessOutput output = Run({"system-info"});
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  const std::string& text = output.stdout_text;
  // Checked on the raw text, because parsing accepts any white space and would not notice lost
  // indentation or a changed first key.
  EXPECT_TRUE(text.starts_with("{\n  \"device_id\": ")) << text;
  EXPECT_EQ(nlohmann::json::parse(text)["operating_system"]["name"], "Microsoft Windows 11 Pro");
}

// The exit code is left unchecked: on Linux `register` ends with 1 at the placement of the
// executable, while on Windows it goes on to the service. What is checked happens before the two
// part ways.
TEST_F(RunOnceE2ETest, RegisterExchangesAnEnrollmentTokenAndStoresTheDeviceToken) {
  InstallStandInOSQuery();
  const std::string enrollment = Token(R"({"iss":")" + backend_->BaseUrl() + R"(","enroll":true})");
  const platform::ProcessOutput output = Run({"register"}, {{"ENROLL_TOKEN", enrollment}});
  const auto enrolls = backend_->RequestsTo(paths::kEnroll);
  ASSERT_EQ(enrolls.size(), 1u) << output.stderr_text;
  EXPECT_EQ(enrolls[0].HeaderValue("Authorization"), "Bearer " + enrollment);
  EXPECT_FALSE(nlohmann::json::parse(enrolls[0].body)["uuid"].get<std::string>().empty());
  Result<config::EnvPairs> stored = config::ParseEnvFile(layout_.environment_file);
  ASSERT_TRUE(stored.ok());
  // The backend can name the token it issues for a device, so the stored value is compared with
  // the exact one and not merely checked for presence.
  const std::string device_token = backend_->DeviceToken("enrolled-device");
  EXPECT_EQ(stored->at("TOKEN"), device_token);
  EXPECT_EQ(stored->at("KELVARIN_API_BASE_URL"), backend_->BaseUrl());
  // The enrollment token has been exchanged by now; keeping it in the file would leave a second
  // credential beside the device token.
  EXPECT_FALSE(stored->contains("ENROLL_TOKEN"));
  // The gate goes on with the new device token: the backend's configuration is fetched with it.
  const auto configs = backend_->RequestsTo(paths::kConfigs);
  ASSERT_EQ(configs.size(), 1u) << output.stderr_text;
  EXPECT_EQ(configs[0].HeaderValue("Authorization"), "Bearer " + device_token);
}

// Two catalogs; the second one's osquery prints part of a large table and then hangs, and the
// agent is killed meanwhile. No file by the final name may be partial, and the next run uploads
// the first catalog's file, recorded before the kill, once.
TEST_F(RunOnceE2ETest, AKillMidCatalogLeavesNoPartialJsonAndTheNextRunUploadsTheRecordedFileOnce) {
  InstallStandInOSQuery();
  const std::string marker = root_.File("second-started");
  const std::string fixture = root_.File("fixture.json");
  const auto write_fixture = [&](const nlohmann::json& second) {
    std::ofstream(PathFromUtf8(fixture), std::ios::binary) << nlohmann::json{
        {"queries",
         {{"SELECT uuid AS device_id, hostname AS device_name FROM system_info",
           {{"rows", {{{"device_id", "d-1"}, {"device_name", "h"}}}}}},
          {"SELECT name, version, platform FROM os_version",
           {{"rows", {{{"name", "W"}, {"version", "10"}, {"platform", "windows"}}}}}},
          {"SELECT 'first'", {{"rows", {{{"a", "1"}}}}}},
          {"SELECT 'second'", second}}}}.dump();
  };
  // The marker file tells the test that the second catalog's query has begun, and the 20 seconds
  // of hanging leave time to kill the agent while its result is still unfinished.
  write_fixture({{"generate", {{"rows", 20000}}}, {"hang_seconds", 20}, {"touch", marker}});
  nlohmann::json catalogs = nlohmann::json::array();
  for (const char* name : {"first", "second"}) {
    catalogs.push_back({{"catalog_name", name},
                        {"schedule_interval_minutes", 60},
                        {"queries",
                         {{{"query", std::string("SELECT '") + name + "'"},
                           {"query_name", name},
                           {"allowed_os", {"windows", "linux"}}}}}});
  }
  backend_->SetAnswer(
      paths::kCatalogs,
      testing::Answer::Json(200, nlohmann::json{{"status", "success"}, {"data", catalogs}}.dump()));
  // There is no --keep-files, so an uploaded result is deleted and whatever .json remains was not
  // sent.
  const std::vector<std::string> args = {"run-once", "--token", device_token_, "-o", out_dir_};
  // These runs bypass Run(), so the scratch paths it would have filled in are set by hand.
  platform::EnvironmentMap extra = {{"KELVARIN_FAKE_OSQUERY_FIXTURE", fixture},
                                    {"ProgramData", root_.path()},
                                    {"ProgramFiles", root_.path()},
                                    {"KELVARIN_DATA_ROOT", root_.path()}};

  const Context kill = Context::Background().WithCancel();
  // The call blocks until the agent ends or the context is cancelled, hence the thread. The output
  // of a killed process says nothing useful and is dropped.
  std::thread agent([&] { static_cast<void>(testing::RunProductUntil(kill, args, extra)); });
  // Polls for up to 6000 × 10 ms, about a minute, and stops as soon as the marker appears.
  for (int waited = 0; !PathExists(marker) && waited < 6000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Cancel and join come before the assertion on the marker: a failed ASSERT returns at once, and
  // destroying a thread that is still joinable ends the whole test program.
  kill.Cancel();
  agent.join();
  ASSERT_TRUE(PathExists(marker)) << "the second catalog never started";

  std::vector<std::string> results;
  for (const std::string& file : OutputFiles()) {
    // The folder also holds the journal and the unfinished .json.partial file, neither of which
    // ends in .json.
    if (!file.ends_with(".json")) continue;
    results.push_back(file);
    const std::string content = platform::ReadWholeFile(file).value();
    EXPECT_TRUE(nlohmann::json::accept(content)) << file << " is partial";
  }
  ASSERT_EQ(results.size(), 1u) << "only the first catalog's file is complete";
  const std::string recorded = platform::ReadWholeFile(results[0]).value();
  // The first catalog's file was finished and recorded but not yet sent when the kill came, which
  // is the state the next run has to recover from.
  EXPECT_TRUE(backend_->RequestsTo(paths::kIngest).empty());

  // Lists the folder anew on each call, so the same helper serves before and after the recovery.
  const auto partials = [&] {
    return std::ranges::count_if(
        OutputFiles(), [](const std::string& file) { return file.ends_with(".json.partial"); });
  };
  EXPECT_EQ(partials(), 1) << "the killed writer left its unfinished file";

  // The second catalog now answers at once with no rows, so the following runs can finish.
  write_fixture({{"rows", nlohmann::json::array()}});
  for (int run = 0; run < 2; ++run) {
    const platform::ProcessOutput output = testing::RunProduct(args, extra);
    ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  }
  EXPECT_EQ(partials(), 0) << "the next run removed what the killed writer left";
  const auto uploads = backend_->RequestsTo(paths::kIngest);
  // 1 recorded file + 2 catalogs × 2 runs = 5.
  ASSERT_EQ(uploads.size(), 5u) << "the recorded file, then two catalogs per run";
  EXPECT_EQ(uploads[0].body, recorded);
  // The later runs upload the first catalog as well, but with bodies that differ from the recorded
  // one, so a count of 1 shows that the second run did not send the old file again.
  EXPECT_EQ(std::count_if(uploads.begin(), uploads.end(),
                          [&](const auto& upload) { return upload.body == recorded; }),
            1);
  for (const std::string& file : OutputFiles()) {
    EXPECT_FALSE(file.ends_with(".json")) << file << " was uploaded and deleted";
  }
}

// A user creates the default output folder before the agent does and leaves in it a journal
// naming files of theirs (one a link to a file only root may read) and a link in place of the
// journal's temporary file. The agent must upload and overwrite none of it.
TEST_F(RunOnceE2ETest, APlantedDefaultOutputFolderIsNeitherReadNorWrittenThrough) {
  InstallStandInOSQuery();
  const std::string temp = root_.File("tmp");
  ASSERT_TRUE(platform::MakeDirectories(temp, 0755).ok());
  const std::string output = JoinPath(temp, "kelvarin-collector");
  // No -o is passed below, and the temp variables point at `temp`, so this folder is the one the
  // agent would choose by default.
  ASSERT_TRUE(testing::MakeOpenFolder(output).ok());
  const std::string planted = JoinPath(output, "host_1_aaaaaaaa.json");
  ASSERT_TRUE(testing::PlantOpenFile(planted, R"({"planted":true})").ok());
  // A journal line is a plus sign, the path as a JSON string and a newline. Going through the JSON
  // library also escapes the backslashes of a Windows path.
  std::string journal = "+" + nlohmann::json(planted).dump() + "\n";
  const std::string secret = root_.File("secret");
  const std::string chosen = root_.File("chosen");
  std::ofstream(PathFromUtf8(secret)) << R"({"secret":"root only"})";
  std::ofstream(PathFromUtf8(chosen)) << "the user's choice";
  // Creating symbolic links on Windows normally needs a special privilege, so there the test is
  // limited to the planted file and journal.
  if (platform::OperatingSystemName() != "windows") {
    std::filesystem::permissions(PathFromUtf8(secret), std::filesystem::perms::owner_read);
    const std::string linked = JoinPath(output, "host_2_bbbbbbbb.json");
    std::filesystem::create_symlink(PathFromUtf8(secret), PathFromUtf8(linked));
    journal += "+" + nlohmann::json(linked).dump() + "\n";
    // Writing the temporary journal through this link would replace the content of `chosen`, which
    // is compared at the end.
    std::filesystem::create_symlink(PathFromUtf8(chosen),
                                    PathFromUtf8(JoinPath(output, "pending_uploads.journal.new")));
  }
  ASSERT_TRUE(testing::PlantOpenFile(JoinPath(output, "pending_uploads.journal"), journal).ok());

  // TMPDIR is the variable POSIX systems use for the temporary folder, TMP and TEMP those of
  // Windows; setting all three covers both.
  const platform::ProcessOutput result = Run({"run-once", "--token", device_token_},
                                             {{"TMPDIR", temp}, {"TMP", temp}, {"TEMP", temp}});
  ASSERT_EQ(result.exit_code, 0u) << result.stderr_text;
  const auto uploads = backend_->RequestsTo(paths::kIngest);
  // Following the journal would have added an upload for the planted file and, off Windows,
  // another for the link to the secret.
  ASSERT_EQ(uploads.size(), 1u) << "only the agent's own result file";
  EXPECT_EQ(nlohmann::json::parse(uploads[0].body)["catalog_name"], "inventory");
  EXPECT_EQ(platform::ReadWholeFile(chosen).value(), "the user's choice");
  EXPECT_EQ(platform::ReadWholeFile(secret).value(), R"({"secret":"root only"})");
}

}  // namespace
}  // namespace kelvarin

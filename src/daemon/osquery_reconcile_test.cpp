#include "daemon/osquery_reconcile.hpp"

#include <gtest/gtest.h>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "daemon/harness_test.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/sha256.hpp"
#include "support/stand_in_osquery.hpp"

namespace kelvarin::daemon::testing {
namespace {

// Version checks run the program for real; queries go to the script.
class ProgramVersionRunner final : public osquery::CommandRunner {
 public:
  explicit ProgramVersionRunner(std::shared_ptr<kelvarin::testing::ScriptedRunner> script)
      : script_(std::move(script)) {}

  Result<std::string> Run(const Context& ctx, const std::string& program,
                          const std::vector<std::string>& args) const override {
    // Only this exact argument list reaches the program on disk, so a replaced program shows its
    // new version. All other calls get scripted answers.
    if (args == std::vector<std::string>{"--version"}) return exec_.Run(ctx, program, args);
    return script_->Run(ctx, program, args);
  }

 private:
  std::shared_ptr<kelvarin::testing::ScriptedRunner> script_;
  osquery::ExecCommandRunner exec_;
};

// Order matters in the tests: put the program in place and choose its path first, then call
// StartWithPinnedDigest, which builds the daemon and runs it to its end.
class OSQueryReconcileStartTest : public DaemonHarness {
 protected:
  static constexpr std::string_view kArchivePath = "/downloads/osquery-stand-in.zip";

  void SetUp() override {
    // Comes first because it creates backend_, which serves the archive below.
    DaemonHarness::SetUp();
    const bool windows = platform::OperatingSystemName() == "windows";
    managed_ = JoinPath(scratch_.File("bin"), windows ? "osqueryi.exe" : "osqueryi");
    UseOSQueryAt(managed_);
    Result<std::string> archive = kelvarin::testing::StandInArchive();
    ASSERT_TRUE(archive.ok()) << archive.error().Message();
    std::istringstream stream(*archive);
    // Taken from the very bytes the backend serves, so a pin with this digest matches the
    // download.
    digest_ = platform::HexDigest(platform::Sha256OfStream(stream).value());
    backend_->SetAnswer(kArchivePath, kelvarin::testing::Answer{.status = 200, .body = *archive});
  }

  // What the service manager names as the osquery to run.
  void UseOSQueryAt(const std::string& path) {
    // Takes effect only before Build, which hands the manager to the daemon.
    manager_ = std::make_shared<kelvarin::testing::FakeManager>(
        kelvarin::testing::FakeManager::Paths{.osquery = path});
  }

  void StartWithPinnedDigest(const std::string& digest) {
    // One pin, version 5.19.0 for the system and architecture the test runs on, so that the entry
    // applies on each platform.
    pins_ = {{"5.19.0",
              {{{std::string(platform::OperatingSystemName()),
                 std::string(platform::ArchitectureName())},
                {backend_->RootUrl() + std::string(kArchivePath), digest}}}}};
    Seams seams = DefaultSeams();
    seams.osquery_runner = std::make_shared<ProgramVersionRunner>(script_);
    // The daemon gets a pointer, so the table is a member of the fixture and must stay unchanged
    // while the daemon runs.
    seams.osquery_pins = &pins_;
    service::InstallLayout layout;
    layout.home = scratch_.File("home");
    layout.bin = scratch_.File("bin");
    layout.osquery_primary = managed_;
    seams.layout = layout;
    Build(std::move(seams));
    // Returns once the loops are asleep, which is after the reconcile stage, so the daemon can be
    // stopped at once. StopDaemon also checks that Start returned without an error.
    StartDaemon();
    StopDaemon();
  }

  std::string ManagedVersion() {
    Result<std::string> out =
        osquery::ExecCommandRunner().Run(Context::Background(), managed_, {"--version"});
    // On failure the error text takes the version's place, so a failed comparison shows the cause.
    return out.ok() ? std::string(strings::TrimSpace(*out)) : out.error().Message();
  }

  // Where `message` comes among the records, or -1.
  int IndexOf(std::string_view message) const {
    const auto records = log_.log->Records();
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].value("message", "") == message) return static_cast<int>(i);
    }
    return -1;
  }

  kelvarin::testing::ScratchDir scratch_;
  std::string managed_;
  std::string digest_;
  installer::PinTable pins_;
};

TEST_F(OSQueryReconcileStartTest, StartBringsAnOlderManagedOSQueryToThePinnedVersionFirst) {
  ASSERT_TRUE(kelvarin::testing::WriteStandInOSQuery(managed_, "osqueryi version 5.12.1").ok());
  StartWithPinnedDigest(digest_);

  EXPECT_EQ(ManagedVersion(), "osqueryi version 5.19.0");
  const auto upgrading =
      log_.log->WithMessage("upgrading collector-managed osquery to the bundled version");
  ASSERT_EQ(upgrading.size(), 1u);
  EXPECT_EQ(upgrading[0]["from"], "5.12.1");
  EXPECT_EQ(upgrading[0]["to"], "5.19.0");
  const int upgraded = IndexOf("osquery upgraded successfully");
  // A missing message gives -1, which would pass the order check below, so that is ruled out
  // first.
  ASSERT_GE(upgraded, 0);
  EXPECT_LT(upgraded, IndexOf("Daemon initialization complete")) << "before scheduling begins";
  EXPECT_EQ(backend_->RequestsTo(kArchivePath).size(), 1u);
  // A successful upgrade leaves no backup beside the new program.
  EXPECT_FALSE(PathExists(managed_ + ".bak"));
}

TEST_F(OSQueryReconcileStartTest, AFailedReconcileIsAWarningAndTheDaemonGoesOn) {
  ASSERT_TRUE(kelvarin::testing::WriteStandInOSQuery(managed_, "osqueryi version 5.12.1").ok());
  // This has the length of a SHA-256 digest in hex but is not the archive's, so the fetch fails
  // and the old program stays.
  StartWithPinnedDigest(std::string(64, '0'));

  EXPECT_EQ(ManagedVersion(), "osqueryi version 5.12.1");
  const auto warned =
      log_.log->WithMessage("osquery reconcile failed; continuing with existing version");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["level"], "warn");
  // Only the start of the text is checked; the cause follows it.
  EXPECT_TRUE(warned[0]["error"].get<std::string>().starts_with("fetching osquery 5.19.0: "));
  EXPECT_GE(IndexOf("Daemon initialization complete"), 0);
}

TEST_F(OSQueryReconcileStartTest, WithoutAManagedOSQueryNothingIsFetched) {
  // Nothing was written at managed_. The pin is a good one, so it cannot be the reason that no
  // request is made.
  StartWithPinnedDigest(digest_);
  EXPECT_TRUE(backend_->RequestsTo(kArchivePath).empty());
  EXPECT_FALSE(PathExists(managed_));
}

TEST_F(OSQueryReconcileStartTest, AnOSQueryThePackageInstalledIsReportedAndNeverReplaced) {
  const bool windows = platform::OperatingSystemName() == "windows";
  // In the folder "osquery", beside the layout's "bin", so this is not the path of the managed
  // program.
  const std::string package =
      JoinPath(scratch_.File("osquery"), windows ? "osqueryi.exe" : "osqueryi");
  ASSERT_TRUE(kelvarin::testing::WriteStandInOSQuery(package, "osqueryi version 5.12.1").ok());
  const std::string before = platform::ReadWholeFile(package).value();
  // The daemon now runs the package's program, while the layout still names managed_ as the
  // collector's own.
  UseOSQueryAt(package);
  StartWithPinnedDigest(digest_);

  EXPECT_EQ(platform::ReadWholeFile(package).value(), before) << "its bytes are untouched";
  Result<std::string> version =
      osquery::ExecCommandRunner().Run(Context::Background(), package, {"--version"});
  EXPECT_EQ(version.ok() ? std::string(strings::TrimSpace(*version)) : version.error().Message(),
            "osqueryi version 5.12.1");
  // Neither a download nor a second copy at the managed path: the older version is accepted as it
  // is, despite the newer pin.
  EXPECT_TRUE(backend_->RequestsTo(kArchivePath).empty());
  EXPECT_FALSE(PathExists(managed_));
  const auto reported =
      log_.log->WithMessage("osquery was not installed by the collector; leaving it as it is");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0]["path"], package);
  EXPECT_TRUE(
      log_.log->WithMessage("upgrading collector-managed osquery to the bundled version").empty());
}

}  // namespace
}  // namespace kelvarin::daemon::testing

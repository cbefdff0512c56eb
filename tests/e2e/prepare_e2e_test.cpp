// `prepare` through the real executable of this build: the stand-in osquery archive served by
// the fake backend at the URL the test build pins, the managed paths in a scratch folder.
#include <gtest/gtest.h>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "osquery/command_runner.hpp"
#include "platform/environment.hpp"
#include "service/layout.hpp"
#include "support/fake_backend.hpp"
#include "support/run_product.hpp"
#include "support/stand_in_osquery.hpp"
#include "support/test_paths.hpp"

namespace kelvarin {
namespace {

using testing::FakeBackend;

// The test builds pin their own platform's osquery archive on this loopback port.
constexpr std::uint16_t kPinnedPort = 18080;

class PrepareE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeBackend::Options options;
    options.port = kPinnedPort;
    auto started = FakeBackend::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
    ASSERT_TRUE(testing::ServeStandInArchive(*backend_).ok());
    layout_ = platform::OperatingSystemName() == "windows"
                  ? service::WindowsLayout(root_.path(), root_.path(), "kelvarin-collector")
                  : service::PosixLayout(root_.path(), "kelvarin-collector");
  }

  platform::EnvironmentMap Environment() const {
    return {{"ProgramData", root_.path()},
            {"ProgramFiles", root_.path()},
            {"KELVARIN_DATA_ROOT", root_.path()},
            {"PATH", root_.File("no-osquery-here")}};
  }

  platform::ProcessOutput Prepare() { return testing::RunProduct({"prepare"}, Environment()); }

  std::string ManagedVersion() const {
    Result<std::string> out = osquery::ExecCommandRunner().Run(
        Context::Background(), layout_.osquery_primary, {"--version"});
    return out.ok() ? std::string(strings::TrimSpace(*out)) : out.error().Message();
  }

  std::size_t Downloads() const {
    return backend_->RequestsTo(testing::PinnedArchivePath()).size();
  }

  testing::ScratchDir root_;
  std::unique_ptr<FakeBackend> backend_;
  service::InstallLayout layout_;
};

TEST_F(PrepareE2ETest, DownloadsVerifiesAndInstallsOnceThenFindsItInPlace) {
  platform::ProcessOutput output = Prepare();
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  EXPECT_EQ(output.stdout_text, "Dependencies installed successfully.\n");
  EXPECT_EQ(Downloads(), 1u);
  EXPECT_EQ(ManagedVersion(), "osqueryi version 5.19.0");

  output = Prepare();
  ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
  EXPECT_EQ(output.stdout_text, "Dependencies installed successfully.\n");
  EXPECT_EQ(Downloads(), 1u) << "the installed osquery is found; nothing is downloaded";
}

TEST_F(PrepareE2ETest, AnOSQueryOfAnotherMajorVersionIsReportedAsItIs) {
  ASSERT_TRUE(testing::WriteStandInOSQuery(layout_.osquery_primary, "osqueryi version 4.9.0").ok());
  const platform::ProcessOutput output = Prepare();
  EXPECT_EQ(output.exit_code, 1u);
  const std::string& err = output.stderr_text;
  EXPECT_NE(err.find("osquery 4.9.0 found at " + layout_.osquery_primary +
                     " but this collector requires osquery major version 5.x; remove or align "
                     "the existing osquery (or use a collector build targeting osquery 4.9.0) "
                     "and retry"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("failed to install dependencies"), std::string::npos) << err;
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(Downloads(), 0u);
  EXPECT_EQ(ManagedVersion(), "osqueryi version 4.9.0");
}

// How this platform starts a program for a user who has not elevated: as "nobody" on POSIX, with
// the limited token linked to the administrator's on Windows.
std::vector<std::string> UnelevatedLauncher() {
  if (platform::OperatingSystemName() == "windows") return {testing::BuiltProgram("run_limited")};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

TEST_F(PrepareE2ETest, WithoutElevationItFailsBeforeAnyRequest) {
  const platform::ProcessOutput output =
      testing::RunProductThrough(UnelevatedLauncher(), {"prepare"}, Environment());
  EXPECT_EQ(output.exit_code, 1u);
  EXPECT_NE(output.stderr_text.find("this program must be run as administrator"), std::string::npos)
      << output.stderr_text;
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_TRUE(backend_->Requests().empty());
  EXPECT_FALSE(PathExists(layout_.osquery_primary));
}

}  // namespace
}  // namespace kelvarin

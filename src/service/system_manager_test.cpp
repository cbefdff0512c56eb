/*
 * Exercises the manager made by NewSystemManager against a scratch installation root. The fixture
 * redirects the root before it builds the configuration and the manager. Tests then call
 * CurrentLayout themselves with the same service name, so expected and actual paths come from the
 * same root. Checks of file protection differ between Windows and other systems.
 */
#include "service/system_manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/protected_directory.hpp"
#include "platform/protected_file.hpp"
#include "service/layout.hpp"
#include "support/memory_log.hpp"
#include "support/open_folder.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"
#include "support/wine.hpp"

namespace kelvarin::service {
namespace {

// On Windows, exactly two allow entries together with full control for both SYSTEM and the
// administrators leave no entry for another account. Elsewhere, mode 0600 lets only the owner read
// and write.
void ExpectOnlySystemAndAdmins(const platform::FileProtection& protection) {
  if (platform::OperatingSystemName() == "windows") {
    EXPECT_TRUE(protection.protected_from_inheritance);
    EXPECT_EQ(protection.allow_entries, 2);
    EXPECT_TRUE(protection.system_full_control);
    EXPECT_TRUE(protection.administrators_full_control);
  } else {
    EXPECT_EQ(protection.mode, 0600u);
  }
}

// Points the installation root at a scratch folder for the test's lifetime.
class SystemManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All of these names point at the same folder, so the layout falls under it whichever of them
    // supplies the root.
    for (const char* name : {"ProgramData", "ProgramFiles", "KELVARIN_DATA_ROOT"}) {
      env_.Set(name, scratch_.path());
    }
    auto config = std::make_shared<config::SharedConfig>(config::NewFromEnvironment({}).config);
    manager_ = NewSystemManager(Dependencies{config, log_.logger});
  }

  // Members are destroyed in reverse order, so the manager goes first and the scratch folder last,
  // after everything that refers to it.
  kelvarin::testing::ScratchDir scratch_;
  kelvarin::testing::ScopedEnv env_;
  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
  std::shared_ptr<Manager> manager_;
};

TEST_F(SystemManagerTest, PathsLiveUnderTheRootReadOnEveryCall) {
  EXPECT_EQ(manager_->GetServiceName(), "kelvarin-collector");
  EXPECT_TRUE(manager_->GetSystemBinaryPath().starts_with(scratch_.path()));
  EXPECT_EQ(manager_->GetServiceFilePath(), manager_->GetSystemBinaryPath());
  // Asking for the binary's path neither needs the file nor creates it.
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(manager_->GetSystemBinaryPath())));

  Result<std::string> env_file = manager_->GetEnvironmentFilePath();
  ASSERT_TRUE(env_file.ok()) << env_file.error().Message();
  EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(*env_file).parent_path()))
      << "home is created";
  EXPECT_EQ(PathFromUtf8(*env_file).filename(), "collector.env");
}

TEST_F(SystemManagerTest, HomeAndBinAreMadeTheAgentsOwnBeforeUse) {
  const InstallLayout layout = CurrentLayout("kelvarin-collector");
  // Only the home exists beforehand, with open permissions. Bin is created by the call under test,
  // and creating a folder gives no warning, hence the single record expected below.
  ASSERT_TRUE(kelvarin::testing::MakeOpenFolder(layout.home).ok());

  ASSERT_TRUE(manager_->GetEnvironmentFilePath().ok());
  for (const std::string& folder : {layout.home, layout.bin}) {
    Result<std::string> gap =
        platform::CheckProtectedDirectory(folder, platform::DirectoryAccess::kUsersReadExecute);
    ASSERT_TRUE(gap.ok()) << gap.error().Message();
    // An empty gap means that the folder has the required protection; otherwise the text says what
    // differs.
    EXPECT_EQ(*gap, "") << folder;
  }
  const auto warnings = log_.log->WithMessage("Reset the owner and permissions of an agent folder");
  ASSERT_EQ(warnings.size(), 1u) << "only the home was open to others";
  EXPECT_EQ(warnings[0]["level"], "warn");
  EXPECT_EQ(warnings[0]["dir"], layout.home);
  EXPECT_NE(warnings[0]["reason"], "");
}

TEST_F(SystemManagerTest, OSQueryPathFollowsWhatExists) {
  const InstallLayout layout = CurrentLayout("kelvarin-collector");
  EXPECT_EQ(manager_->GetOSQueryBinaryPath(), layout.osquery_primary) << "neither exists";
  // Where the fallback lies depends on the layout. If it is outside the scratch folder, the rest
  // of the test would write to the real machine.
  if (!layout.osquery_fallbacks.front().starts_with(scratch_.path()))
    GTEST_SKIP() << "fallback outside scratch";
  std::filesystem::create_directories(PathFromUtf8(layout.osquery_fallbacks.front()).parent_path());
  std::ofstream(PathFromUtf8(layout.osquery_fallbacks.front())) << "x";
  // With only the fallback present it is chosen, but once the primary exists too, the primary
  // wins. With neither, the primary was returned above, so a caller gets a path even when nothing
  // is there.
  EXPECT_EQ(manager_->GetOSQueryBinaryPath(), layout.osquery_fallbacks.front());
  std::filesystem::create_directories(PathFromUtf8(layout.osquery_primary).parent_path());
  std::ofstream(PathFromUtf8(layout.osquery_primary)) << "x";
  EXPECT_EQ(manager_->GetOSQueryBinaryPath(), layout.osquery_primary);
}

TEST_F(SystemManagerTest, EnvironmentFileIsProtectedFromCreationAndOnRewrite) {
  // The first write also creates the folders, since nothing has asked for the path yet. The second
  // must replace the text, not append to it, and leave no temporary file beside it.
  ASSERT_TRUE(manager_->WriteEnvironmentFile("TOKEN=first\r\n").ok());
  const std::string path = manager_->GetEnvironmentFilePath().value();
  ASSERT_TRUE(manager_->WriteEnvironmentFile("TOKEN=second\r\n").ok());
  EXPECT_EQ(platform::ReadWholeFile(path).value(), "TOKEN=second\r\n");
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(path + ".tmp")));

  // What the writer applies, checked on every build...
  Result<platform::FileProtection> applied = platform::ProtectionToApply();
  ASSERT_TRUE(applied.ok()) << applied.error().Message();
  ExpectOnlySystemAndAdmins(*applied);
  // ...and what the file system kept, where it keeps security descriptors.
  if (kelvarin::testing::RunningUnderWine()) return;
  Result<platform::FileProtection> kept = platform::ReadFileProtection(path);
  ASSERT_TRUE(kept.ok()) << kept.error().Message();
  ExpectOnlySystemAndAdmins(*kept);
}

TEST_F(SystemManagerTest, ServiceStatusWithoutTheServiceIsNotInstalled) {
  // InstallServiceUnit succeeds for whatever path it gets and installs nothing, so the status read
  // next still reports no service.
  EXPECT_TRUE(manager_->InstallServiceUnit("anything").ok());
  const models::ServiceStatus status = manager_->GetServiceStatus();
  EXPECT_EQ(status.ServiceName, "kelvarin-collector");
  EXPECT_FALSE(status.IsInstalled);
  EXPECT_FALSE(status.IsRunning);
  EXPECT_EQ(status.Status, "not installed");
  EXPECT_EQ(status.RawOutput, "");
  EXPECT_EQ(status.BinaryPath, manager_->GetSystemBinaryPath());
}

}  // namespace
}  // namespace kelvarin::service

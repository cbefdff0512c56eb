// The fleet package under the system's own msiexec (Wine's, when the tests run under Wine): a
// first install without a token, an install that enrolls, an upgrade to the next version and the
// removal, each judged by what it leaves on the machine and what reached the fake backend.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/path.hpp"
#include "platform/entry.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "service/control.hpp"
#include "service/layout.hpp"
#include "support/fake_backend.hpp"
#include "support/memory_log.hpp"
#include "support/product_service.hpp"
#include "support/run_product.hpp"
#include "support/scoped_env.hpp"
#include "support/stand_in_osquery.hpp"
#include "support/test_paths.hpp"
#include "support/unsigned_token.hpp"
#include "support/wine.hpp"

namespace kelvarin {
namespace {

using std::chrono::seconds;
using testing::Eventually;
namespace paths = testing::backend_path;

constexpr char kPackageService[] = "kelvarin-collector";
constexpr char kProductName[] = "Kelvarin Collector";
// A failed installation: ERROR_INSTALL_FAILURE on Windows; Wine's msiexec answers
// ERROR_FUNCTION_FAILED instead.
constexpr unsigned long kInstallFailure = 1603;
constexpr unsigned long kWineInstallFailure = 1627;

std::string SystemProgram(std::string_view name) {
  return platform::GetEnvOrEmpty("SystemRoot") + "\\system32\\" + std::string(name);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The two packages the build made: this version's and the next one's.
std::string Package(std::string_view which) {
  const auto tests_dir = PathFromUtf8(platform::ExecutablePath().value()).parent_path();
  return which == "next" ? PathToUtf8(tests_dir / "kelvarin-collector-next.msi")
                         : PathToUtf8(tests_dir.parent_path() / "kelvarin-collector.msi");
}

class PackageE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Status ready = testing::EnsureDependencyStandIns(control_, scratch_.File("dependency"));
    ASSERT_TRUE(ready.ok()) << ready.error().Message();
    env_.Set("ProgramData", testing::ServiceProgramData());
    layout_ = service::CurrentLayout(kPackageService);
    package_binary_ = platform::GetEnvOrEmpty("ProgramFiles") + "\\Kelvarin\\KelvarinCollector.exe";
    ASSERT_FALSE(Exists(package_binary_)) << "the package is installed already";
    std::filesystem::remove_all(PathFromUtf8(layout_.home));
    testing::FakeBackend::Options options;
    options.port = testing::kTrustedPort;
    auto started = testing::FakeBackend::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
    ASSERT_TRUE(testing::ServeStandInArchive(*backend_).ok());
  }

  void TearDown() override {
    for (const char* which : {"next", "this"}) {
      if (Exists(package_binary_)) Msiexec({"/x", Package(which)});
    }
    if (control_.Exists(kPackageService)) {
      [[maybe_unused]] const Status stopped = control_.Stop(kPackageService);
      [[maybe_unused]] const Status removed = control_.Remove(kPackageService);
    }
    std::error_code ignored;
    std::filesystem::remove_all(PathFromUtf8(layout_.home), ignored);
  }

  // msiexec, quiet, with its log in the scratch folder; the settings reach the package's
  // custom actions through its environment, as a deployment tool's would.
  platform::ProcessOutput Msiexec(std::vector<std::string> args) {
    args.insert(args.end(), {"/qn", "/l*v", log_});
    const platform::ProcessSpec spec(
        SystemProgram("msiexec.exe"), std::move(args),
        testing::ProductEnvironment({{"ProgramData", testing::ServiceProgramData()},
                                     {"COMMAND_POLL_INTERVAL_SECONDS", "1"}}));
    Result<platform::ProcessOutput> output = platform::Execute(Context::Background(), spec);
    EXPECT_TRUE(output.ok()) << output.error().Message();
    return output.ok() ? *output : platform::ProcessOutput{"", "", 1};
  }

  std::string LogTail() const {
    const std::string log = ReadText(log_);
    return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }

  // The products Add/Remove Programs lists under this product's name, with their versions.
  std::vector<std::string> InstalledVersions() const {
    const platform::ProcessSpec spec(
        SystemProgram("reg.exe"),
        {"query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s"},
        testing::ProductEnvironment());
    Result<std::string> listing = platform::RunProcess(Context::Background(), spec);
    std::vector<std::string> versions;
    if (!listing.ok()) return {"reg query failed: " + listing.error().Message()};
    std::istringstream lines(*listing);
    bool ours = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with('\r')) line.pop_back();
      if (line.starts_with("HKEY_")) ours = false;
      if (line.find("DisplayName") != std::string::npos)
        ours = line.find(kProductName) != std::string::npos;
      if (ours && line.find("DisplayVersion") != std::string::npos)
        versions.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    return versions;
  }

  static bool Exists(const std::string& path) { return platform::InspectEntry(path).ok(); }

  std::string EnrollmentToken() const {
    return testing::UnsignedToken(R"({"iss":")" + backend_->BaseUrl() + R"(","enroll":true})");
  }

  // Commands polled by a service of `version`: only the daemon polls.
  bool ServicePolledAs(const std::string& version, const std::string& device_token) const {
    for (const auto& poll : backend_->RequestsTo(paths::kCommandsPending)) {
      if (poll.HeaderValue("User-Agent") == "kelvarin-collector/" + version &&
          poll.HeaderValue("Authorization") == "Bearer " + device_token)
        return true;
    }
    return false;
  }

  testing::TestLogger log_sink_ = testing::MakeTestLogger();
  const service::ServiceControl control_{service::NewPlatformServiceSystem(),
                                         std::make_shared<SystemClock>(), log_sink_.logger};
  testing::ScratchDir scratch_;
  const std::string log_ = scratch_.File("msiexec.log");
  testing::ScopedEnv env_;
  service::InstallLayout layout_;
  std::string package_binary_;
  std::unique_ptr<testing::FakeBackend> backend_;
};

TEST_F(PackageE2ETest, InstallsEnrollsUpgradesAndRemovesTheAgent) {
  // Without a token and without a stored device token the install fails and rolls back.
  platform::ProcessOutput output = Msiexec({"/i", Package("this")});
  EXPECT_EQ(output.exit_code, testing::RunningUnderWine() ? kWineInstallFailure : kInstallFailure);
  for (const std::string& path : {package_binary_, layout_.system_binary, layout_.environment_file})
    EXPECT_FALSE(Exists(path)) << path;
  EXPECT_FALSE(control_.Exists(kPackageService));
  EXPECT_TRUE(InstalledVersions().empty());

  const std::string enrollment_token = EnrollmentToken();
  output = Msiexec({"/i", Package("this"), "ENROLL_TOKEN=" + enrollment_token});
  ASSERT_EQ(output.exit_code, 0u) << LogTail();
  if (!testing::RunningUnderWine()) {
    // Wine's msiexec ignores MsiHiddenProperties and lists every property in its log.
    EXPECT_EQ(ReadText(log_).find(enrollment_token), std::string::npos);
  }
  const std::string device_token = backend_->DeviceToken("enrolled-device");
  const std::string stored = ReadText(layout_.environment_file);
  EXPECT_NE(stored.find("TOKEN=" + device_token), std::string::npos) << stored;
  EXPECT_TRUE(Exists(package_binary_));
  EXPECT_TRUE(Exists(layout_.system_binary));
  EXPECT_TRUE(Eventually([&] { return control_.IsRunning(kPackageService); }, seconds(30)));
  EXPECT_EQ(backend_->RequestsTo(paths::kEnroll).size(), 1u);
  EXPECT_EQ(backend_->RequestsTo(paths::kRegister).size(), 1u);
  EXPECT_FALSE(backend_->RequestsTo(paths::kIngest).empty()) << "the first collection arrived";
  EXPECT_EQ(InstalledVersions(), std::vector<std::string>{KELVARIN_TEST_VERSION});

  // The package owns the installation: a local uninstall refuses and changes nothing.
  output = testing::RunProduct({"uninstall", "--force"},
                               {{"ProgramData", testing::ServiceProgramData()}});
  EXPECT_EQ(output.exit_code, 1u);
  EXPECT_NE(output.stderr_text.find("installation is managed by a package manager"),
            std::string::npos)
      << output.stderr_text;
  EXPECT_TRUE(control_.IsRunning(kPackageService));

  // The next version, without a token: the stored device token carries the agent over.
  output = Msiexec({"/i", Package("next")});
  ASSERT_EQ(output.exit_code, 0u) << LogTail();
  EXPECT_EQ(ReadText(layout_.environment_file), stored) << "same device and token";
  EXPECT_EQ(backend_->RequestsTo(paths::kEnroll).size(), 1u) << "no second enrollment";
  EXPECT_TRUE(Eventually([&] { return ServicePolledAs(KELVARIN_TEST_NEXT_VERSION, device_token); },
                         seconds(60)))
      << "the service runs the new executable";
  EXPECT_TRUE(control_.IsRunning(kPackageService));
  EXPECT_EQ(InstalledVersions(), std::vector<std::string>{KELVARIN_TEST_NEXT_VERSION});

  // Removal leaves the agent home and nothing else.
  output = Msiexec({"/x", Package("next")});
  ASSERT_EQ(output.exit_code, 0u) << LogTail();
  EXPECT_TRUE(Eventually([&] { return !control_.Exists(kPackageService); }, seconds(30)));
  for (const std::string& path :
       {package_binary_, layout_.system_binary, layout_.bin, layout_.environment_file})
    EXPECT_FALSE(Exists(path)) << path;
  EXPECT_TRUE(Exists(layout_.home));
  EXPECT_TRUE(InstalledVersions().empty());
}

}  // namespace
}  // namespace kelvarin

// A fixture for the installer: a loopback backend serving the archive the test publishes, a
// pin table naming it, and "executables" that are text files holding the line their program
// would print for --version (read back by ContentRunner), all in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/path.hpp"
#include "installer/installer.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/protected_directory.hpp"
#include "platform/sha256.hpp"
#include "support/fake_backend.hpp"
#include "support/memory_log.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"
#include "support/zip_builder.hpp"

namespace kelvarin::installer {

// "Runs" a program by reading it: the file's text is its --version output; a file that says
// "broken" fails as a program exiting with status 1 would.
class ContentRunner final : public osquery::CommandRunner {
 public:
  Result<std::string> Run(const Context&, const std::string& program,
                          const std::vector<std::string>&) const override {
    Result<std::string> text = platform::ReadWholeFile(program);
    if (!text.ok()) return text.error();
    if (*text == "broken") return Error("exit status 1");
    return text;
  }
};

inline std::string VersionLine(std::string_view version) {
  return "osqueryi version " + std::string(version) + "\n";
}

class InstallerHarness : public ::testing::Test {
 protected:
  static constexpr std::string_view kAssetPath = "/downloads/osquery-5.19.0.windows_x86_64.zip";

  void SetUp() override {
    auto backend = testing::FakeBackend::Start();
    ASSERT_TRUE(backend.ok()) << backend.error().Message();
    backend_ = std::move(*backend);
    // Only the programs a test puts on the search path can be found there.
    env_.Set("PATH", scratch_.File("path"));
  }

  static std::string Sha256Of(const std::string& bytes) {
    std::istringstream stream(bytes);
    return platform::HexDigest(platform::Sha256OfStream(stream).value());
  }

  // Serves `archive` at the pinned URL and pins `digest` (its own unless given).
  void Publish(const std::string& archive, std::optional<std::string> digest = std::nullopt) {
    archive_ = archive;
    backend_->SetAnswer(kAssetPath, testing::Answer{.status = 200, .body = archive});
    pins_ = {{"5.19.0",
              {{{std::string(platform::OperatingSystemName()),
                 std::string(platform::ArchitectureName())},
                {backend_->RootUrl() + std::string(kAssetPath), digest.value_or(Sha256Of(archive)),
                 "KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256"}}}}};
  }

  static std::string ZipOf(std::string_view version, std::string name = "osqueryd.exe") {
    return testing::BuildZip({{.name = std::move(name), .data = VersionLine(version)}});
  }

  Installer MakeInstaller() {
    Installer installer;
    installer.HTTPClient = client_;
    installer.Logger = log_.logger;
    installer.OSQueryPath = ManagedPath();
    installer.Version = "5.19.0";
    installer.Runner = std::make_shared<ContentRunner>();
    installer.CacheDir = CacheDir();
    installer.Pins = &pins_;
    installer.ProgressOutput = &screen_;
    return installer;
  }

  std::string ManagedPath() const { return JoinPath(scratch_.File("bin"), "osqueryi.exe"); }
  std::string CacheDir() const { return scratch_.File("cache"); }
  std::string ArchivePath() const {
    return JoinPath(CacheDir(), "osquery-5.19.0.windows_x86_64.zip");
  }
  std::string ExtractedPath() const { return JoinPath(CacheDir(), "osqueryi.exe"); }

  void PutFile(const std::string& path, const std::string& text) {
    ASSERT_TRUE(platform::MakeParentDirectories(path).ok());
    std::ofstream(PathFromUtf8(path), std::ios::binary | std::ios::trunc) << text;
  }
  // A file in the download folder, which is made as the installer makes it (Wine cannot take
  // other users' access away from a folder made otherwise).
  void PutCached(const std::string& path, const std::string& text) {
    ASSERT_TRUE(platform::EnsureProtectedDirectory(CacheDir(),
                                                   platform::DirectoryAccess::kAdministratorsOnly)
                    .ok());
    PutFile(path, text);
  }
  static std::string Text(const std::string& path) {
    Result<std::string> text = platform::ReadWholeFile(path);
    return text.ok() ? *text : "<missing>";
  }

  std::size_t Downloads() const { return backend_->RequestsTo(kAssetPath).size(); }

  testing::ScratchDir scratch_;
  testing::ScopedEnv env_;
  std::unique_ptr<testing::FakeBackend> backend_;
  std::shared_ptr<http::Client> client_ = http::Client::New("", "kelvarin-test").value();
  testing::TestLogger log_ = testing::MakeTestLogger();
  PinTable pins_;
  std::string archive_;
  std::ostringstream screen_;
};

}  // namespace kelvarin::installer

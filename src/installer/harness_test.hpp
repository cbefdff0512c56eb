// A fixture for the installer: a loopback backend serving the archive the test publishes, a
// pin table naming it, a footprint whose home is in a scratch folder (or, for the failure paths,
// in a MemoryFileSystem), and "executables" that are text files holding the line their program
// would print for --version (read back by ContentRunner).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/path.hpp"
#include "footprint/footprint.hpp"
#include "installer/installer.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/sha256.hpp"
#include "support/fake_backend.hpp"
#include "support/memory_file_system.hpp"
#include "support/memory_log.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"
#include "support/zip_builder.hpp"

namespace kelvarin::installer {

// "Runs" a program by reading it through the file system: the file's text is its --version
// output; a file that says "broken" fails as a program exiting with status 1 would. `answer`,
// when set, speaks for a program first (empty: read the file).
class ContentRunner final : public osquery::CommandRunner {
 public:
  using Answer = std::function<std::optional<std::string>(const std::string& program)>;
  ContentRunner(std::shared_ptr<footprint::FileSystem> files, Answer answer)
      : files_(std::move(files)), answer_(std::move(answer)) {}

  Result<std::string> Run(const Context&, const std::string& program,
                          const std::vector<std::string>&) const override {
    if (answer_) {
      if (std::optional<std::string> said = answer_(program)) return *said;
    }
    Result<std::unique_ptr<footprint::ReadableFile>> file = files_->OpenOwn(program);
    if (!file.ok()) {
      // Outside the footprint (the search path) the test wrote it as any file.
      Result<std::string> text = platform::ReadWholeFile(program);
      if (!text.ok()) return file.error();
      return Said(*text);
    }
    Result<std::string> text = ReadAllOf(**file);
    if (!text.ok()) return text.error();
    return Said(*text);
  }

 private:
  static Result<std::string> Said(const std::string& text) {
    if (text == "broken") return Error("exit status 1");
    return text;
  }

  std::shared_ptr<footprint::FileSystem> files_;
  Answer answer_;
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

  // From here on the footprint lives in memory, where failures can be injected.
  testing::MemoryFileSystem& UseMemoryFiles() {
    memory_ = std::make_shared<testing::MemoryFileSystem>();
    files_ = memory_;
    return *memory_;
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

  service::InstallLayout Layout() const {
    service::InstallLayout layout;
    layout.home = scratch_.File("home");
    layout.bin = JoinPath(layout.home, "bin");
    layout.osquery_primary = JoinPath(layout.bin, "osqueryi.exe");
    return layout;
  }

  Installer MakeInstaller(ContentRunner::Answer answer = {}) {
    Installer installer;
    installer.HTTPClient = client_;
    installer.Logger = log_.logger;
    installer.OSQueryPath = ManagedPath();
    installer.Version = "5.19.0";
    installer.Runner = std::make_shared<ContentRunner>(files_, std::move(answer));
    installer.Footprint =
        std::make_shared<footprint::Footprint>(Layout(), files_, log_.logger, &screen_);
    installer.Pins = &pins_;
    installer.ProgressOutput = &screen_;
    return installer;
  }

  std::string ManagedPath() const { return Layout().osquery_primary; }
  std::string CacheDir() const { return JoinPath(Layout().home, "cache"); }
  std::string ArchivePath() const {
    return JoinPath(CacheDir(), "osquery-5.19.0.windows_x86_64.zip");
  }
  std::string ExtractedPath() const { return JoinPath(CacheDir(), "osqueryi.exe"); }

  void PutFile(const std::string& path, const std::string& text) {
    if (memory_) {
      (void)memory_->Remove(path);
      memory_->AddFile(path, text);
      return;
    }
    ASSERT_TRUE(platform::MakeParentDirectories(path).ok());
    std::ofstream(PathFromUtf8(path), std::ios::binary | std::ios::trunc) << text;
  }
  // A file in the download folder, which is made as the installer makes it (Wine cannot take
  // other users' access away from a folder made otherwise).
  void PutCached(const std::string& path, const std::string& text) {
    ASSERT_TRUE(footprint::Footprint(Layout(), files_, log_.logger).PrepareCache().ok());
    PutFile(path, text);
  }
  std::string Text(const std::string& path) const {
    if (memory_) return memory_->Content(path).value_or("<missing>");
    Result<std::string> text = platform::ReadWholeFile(path);
    return text.ok() ? *text : "<missing>";
  }
  bool Exists(const std::string& path) const {
    return memory_ ? memory_->Exists(path) : PathExists(path);
  }

  std::size_t Downloads() const { return backend_->RequestsTo(kAssetPath).size(); }

  testing::ScratchDir scratch_;
  testing::ScopedEnv env_;
  std::unique_ptr<testing::FakeBackend> backend_;
  std::shared_ptr<http::Client> client_ = http::Client::New("", "kelvarin-test").value();
  testing::TestLogger log_ = testing::MakeTestLogger();
  std::shared_ptr<footprint::FileSystem> files_ = footprint::SystemFileSystem();
  std::shared_ptr<testing::MemoryFileSystem> memory_;
  PinTable pins_;
  std::string archive_;
  std::ostringstream screen_;
};

}  // namespace kelvarin::installer

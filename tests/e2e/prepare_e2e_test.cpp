// `prepare` through the real executable of this build: the stand-in osquery archive served by
// the fake backend at the URL the test build pins, the managed paths in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/zip_reader.hpp"
#include "osquery/command_runner.hpp"
#include "platform/entry.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/protected_directory.hpp"
#include "service/layout.hpp"
#include "support/fake_backend.hpp"
#include "support/open_folder.hpp"
#include "support/run_product.hpp"
#include "support/stand_in_osquery.hpp"
#include "support/test_paths.hpp"

namespace kelvarin {
namespace {

using testing::FakeBackend;

// The test builds pin their own platform's osquery archive on this loopback port.
constexpr std::uint16_t kPinnedPort = 18080;

const bool kOnWindows = platform::OperatingSystemName() == "windows";

// On Windows the one root stands for both base folders, matching Environment(), which hands the
// same root to the product as ProgramData and ProgramFiles. Change the two together, or the tests
// will inspect paths the product never used.
service::InstallLayout LayoutUnder(const std::string& root) {
  return kOnWindows ? service::WindowsLayout(root, root, "kelvarin-collector")
                    : service::PosixLayout(root, "kelvarin-collector");
}

// Each test gets its own backend and scratch root, runs the executable as a separate process, and
// judges it by exit code, output, the requests the backend recorded and the files left under the
// root.
class PrepareE2ETest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests may use backend_ and layout_
  // without checking them.
  void SetUp() override {
    FakeBackend::Options options;
    options.port = kPinnedPort;
    auto started = FakeBackend::Start(options);
    ASSERT_TRUE(started.ok()) << started.error().Message();
    backend_ = std::move(*started);
    ASSERT_TRUE(testing::ServeStandInArchive(*backend_).ok());
    layout_ = LayoutUnder(root_.path());
  }

  // PATH names a folder the fixture never creates, so an osquery installed on the test machine
  // cannot be found through it and change the result. It stays under root_ even when a case passes
  // a root of its own.
  platform::EnvironmentMap Environment(const std::string& root) const {
    return {{"ProgramData", root},
            {"ProgramFiles", root},
            {"KELVARIN_DATA_ROOT", root},
            {"PATH", root_.File("no-osquery-here")}};
  }
  platform::EnvironmentMap Environment() const { return Environment(root_.path()); }

  platform::ProcessOutput Prepare() { return testing::RunProduct({"prepare"}, Environment()); }

  // Runs the program and returns what it prints, trimmed. If it cannot be run, the error text
  // takes the place of the version, so a comparison fails and shows the reason.
  static std::string VersionOf(const std::string& program) {
    Result<std::string> out =
        osquery::ExecCommandRunner().Run(Context::Background(), program, {"--version"});
    return out.ok() ? std::string(strings::TrimSpace(*out)) : out.error().Message();
  }
  std::string ManagedVersion() const { return VersionOf(layout_.osquery_primary); }

  // Counts since the backend started, not since the last run; a test that runs `prepare` several
  // times must compare with an earlier count.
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

  // The second run sees the same root, so the count must stay at 1 while exit code and message
  // repeat those of the first run.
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
  // The message must stand on its own, without the general installation failure around it.
  EXPECT_EQ(err.find("failed to install dependencies"), std::string::npos) << err;
  EXPECT_EQ(output.stdout_text, "");
  EXPECT_EQ(Downloads(), 0u);
  EXPECT_EQ(ManagedVersion(), "osqueryi version 4.9.0");
}

// How this platform starts a program for a user who has not elevated: as "nobody" on POSIX, with
// the limited token linked to the administrator's on Windows.
std::vector<std::string> UnelevatedLauncher() {
  if (platform::OperatingSystemName() == "windows") return {testing::BuiltProgram("run_limited")};
  // Clearing the groups drops the supplementary ones inherited from the caller, which changing the
  // two ids alone would leave. The final "--" ends setpriv's own options, so the program and its
  // arguments appended after it are not parsed as such. Changing ids this way needs a test run
  // with root's rights.
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

TEST_F(PrepareE2ETest, WithoutElevationItFailsBeforeAnyRequest) {
  const platform::ProcessOutput output =
      testing::RunProductThrough(UnelevatedLauncher(), {"prepare"}, Environment());
  EXPECT_EQ(output.exit_code, 1u);
  EXPECT_NE(output.stderr_text.find("this program must be run as administrator"), std::string::npos)
      << output.stderr_text;
  EXPECT_EQ(output.stdout_text, "");
  // Looks at requests to every path, not just the archive's, so the refusal has to come before any
  // contact with the backend.
  EXPECT_TRUE(backend_->Requests().empty());
  EXPECT_FALSE(PathExists(layout_.osquery_primary));
}

// The executable the verified archive holds.
std::string VerifiedExecutable() {
  // A failure comes back as its message instead of the bytes; the caller tells the two apart by
  // size.
  const std::string archive = testing::StandInArchive().value();
  const zip::MemorySource source(archive);
  Result<zip::Archive> opened = zip::Archive::Open(source);
  if (!opened.ok()) return opened.error().Message();
  for (const zip::Entry& entry : opened->Entries()) {
    // Only the end of the name is compared, so the executable is found in whatever folder the
    // archive keeps it. The first match is returned.
    if (!entry.name.ends_with("osqueryd.exe")) continue;
    Result<zip::EntryReader> reader = opened->OpenEntry(entry);
    if (!reader.ok()) return reader.error().Message();
    std::string bytes;
    char buffer[65536];
    // Reads until a read returns 0. An executable of 150000 bytes takes at least three reads, for
    // example 65536, 65536 and 18928, and each appends only the bytes it got.
    for (Result<std::size_t> n = reader->Read(buffer); n.ok() && *n > 0; n = reader->Read(buffer))
      bytes.append(buffer, *n);
    return bytes;
  }
  return "no executable in the archive";
}

std::string TextOf(const std::string& path) {
  Result<std::string> text = platform::ReadWholeFile(path);
  return text.ok() ? *text : text.error().Message();
}

// What a user with no rights could leave in the agent's folders before it is installed, and
// what `prepare` must then do: use none of it, write through none of it, and install the
// verified osquery.
TEST_F(PrepareE2ETest, NothingAUserPlantedIsRunKeptOrWrittenThrough) {
  const std::string verified = VerifiedExecutable();
  // Keeps a short error text from VerifiedExecutable() from becoming the content every case is
  // compared with.
  ASSERT_GT(verified.size(), 1000u);
  struct Planted {
    std::vector<platform::File> held;  // handles the user keeps open on files they planted
    std::vector<std::pair<std::string, std::string>> untouched;  // path, content it must keep
    std::string never_created;  // a file the planted program would make if it ran
  };
  struct Case {
    std::string name;
    bool posix_only;
    // Returns void because gtest's ASSERT macros need that. One that fails inside ends only this
    // function, though the test is marked as failed.
    std::function<void(const service::InstallLayout&, const std::string& root, Planted&)> plant;
  };
  const auto cache = [](const service::InstallLayout& layout) {
    return JoinPath(layout.home, "cache");
  };
  const std::string archive_name =
      PathToUtf8(PathFromUtf8(testing::PinnedArchivePath()).filename());
  const Case cases[] = {
      {"open folders holding a compatible-looking osquery", false,
       [&](const service::InstallLayout& layout, const std::string& root, Planted& planted) {
         ASSERT_TRUE(testing::MakeOpenFolder(layout.home).ok());
         ASSERT_TRUE(testing::MakeOpenFolder(layout.bin).ok());
         planted.never_created = JoinPath(root, "planted-osquery-ran");
         // The planted program claims a version `prepare` would accept, so it cannot be turned
         // down for its version. On POSIX it also leaves a marker file when run; the Windows one
         // knows nothing of the marker, so there the download count and the byte comparison have
         // to tell.
         const std::string script = kOnWindows ? testing::StandInBytes("osqueryi version 5.19.0")
                                               : "#!/bin/sh\ntouch '" + planted.never_created +
                                                     "'\necho osqueryi version 5.19.0\n";
         ASSERT_TRUE(testing::PlantOpenFile(layout.osquery_primary, script).ok());
         // Without the execute bit the script could not run at all, and the absent marker would
         // prove nothing.
         if (!kOnWindows)
           std::filesystem::permissions(PathFromUtf8(layout.osquery_primary),
                                        std::filesystem::perms::all);
       }},
      {"temporary files held open by their planter", false,
       [&](const service::InstallLayout& layout, const std::string&, Planted& planted) {
         for (const std::string& folder : {layout.home, layout.bin, cache(layout)})
           ASSERT_TRUE(testing::MakeOpenFolder(folder).ok());
         for (const std::string& file :
              {layout.osquery_primary + ".tmp", JoinPath(cache(layout), "osqueryi.exe"),
               JoinPath(cache(layout), archive_name)}) {
           ASSERT_TRUE(testing::PlantOpenFile(file, "planted").ok());
           // Opening empties the file and keeps a writable handle, which is moved into `planted`
           // to outlive this function. The test writes through it after `prepare` has finished:
           // had the installer reused the file, that text would land in what it installed.
           Result<platform::File> held = platform::File::CreateTruncate(file, 0666);
           ASSERT_TRUE(held.ok()) << held.error().Message();
           planted.held.push_back(std::move(*held));
         }
       }},
      {"links at every path the installer writes", true,
       [&](const service::InstallLayout& layout, const std::string& root, Planted& planted) {
         // These folders are made with mode 0755 rather than open to everyone, so this case turns
         // on the links alone.
         ASSERT_TRUE(platform::MakeDirectories(cache(layout), 0755).ok());
         ASSERT_TRUE(platform::MakeDirectories(layout.bin, 0755).ok());
         const std::string elsewhere = JoinPath(root, "elsewhere");
         ASSERT_TRUE(platform::MakeDirectories(elsewhere, 0755).ok());
         int n = 0;
         for (const std::string& link :
              {layout.osquery_primary, layout.osquery_primary + ".tmp",
               JoinPath(cache(layout), archive_name), JoinPath(cache(layout), "osqueryi.exe")}) {
           // Each link gets a target of its own, target0 to target3, so a write through one of
           // them shows up in a single file and the failure message names it.
           const std::string target = JoinPath(elsewhere, "target" + std::to_string(n++));
           std::ofstream(PathFromUtf8(target)) << "precious";
           std::filesystem::create_symlink(PathFromUtf8(target), PathFromUtf8(link));
           planted.untouched.emplace_back(target, "precious");
         }
       }},
      {"a hard link to a file only root may read", true,
       [&](const service::InstallLayout& layout, const std::string& root, Planted& planted) {
         ASSERT_TRUE(platform::MakeDirectories(cache(layout), 0755).ok());
         const std::string secret = JoinPath(root, "secret");
         std::ofstream(PathFromUtf8(secret)) << "root only";
         std::filesystem::permissions(PathFromUtf8(secret), std::filesystem::perms::owner_read);
         // A hard link is a second name for the same file, so opening the cached archive's path to
         // write would change the secret itself, with no link to notice by its type.
         std::filesystem::create_hard_link(PathFromUtf8(secret),
                                           PathFromUtf8(JoinPath(cache(layout), archive_name)));
         planted.untouched.emplace_back(secret, "root only");
       }},
  };
  for (const Case& c : cases) {
    if (c.posix_only && kOnWindows) continue;
    SCOPED_TRACE(c.name);
    // The index comes from the element's address, so the loop must go by reference. Each case gets
    // its own root, case-0 onwards, and nothing installed by one is found by the next.
    const std::string root = root_.File("case-" + std::to_string(&c - cases));
    ASSERT_TRUE(platform::MakeDirectories(root, 0755).ok());
    const service::InstallLayout layout = LayoutUnder(root);
    Planted planted;
    c.plant(layout, root, planted);
    // The backend is shared by the cases, so the count is taken just before the run: the second
    // case starts at 1 and must end at 2.
    const std::size_t downloads = Downloads();

    const platform::ProcessOutput output = testing::RunProduct({"prepare"}, Environment(root));
    ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
    // Must come after `prepare` and before the content checks, so that a planter's late write is
    // part of what they judge.
    for (platform::File& held : planted.held) ASSERT_TRUE(held.WriteAll("PAYLOAD").ok());

    EXPECT_EQ(Downloads(), downloads + 1) << "nothing planted passed for the verified osquery";
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both executables on a
    // failure.
    EXPECT_TRUE(TextOf(layout.osquery_primary) == verified)
        << "the managed osquery is the verified one";
    EXPECT_EQ(VersionOf(layout.osquery_primary), "osqueryi version 5.19.0");
    Result<platform::EntryInfo> managed = platform::InspectEntry(layout.osquery_primary);
    ASSERT_TRUE(managed.ok());
    EXPECT_EQ(managed->Untrusted(), "");
    for (platform::File& held : planted.held) {
      // Equal bytes do not show who can still change them; a different identity shows that the
      // managed osquery is not the file behind the planter's open handle.
      EXPECT_NE(held.Inspect().value().identity, managed->identity) << held.path();
    }
    for (const auto& [path, content] : planted.untouched) EXPECT_EQ(TextOf(path), content) << path;
    if (!planted.never_created.empty()) {
      EXPECT_FALSE(PathExists(planted.never_created));
    }
    for (const std::string& folder : {layout.home, layout.bin}) {
      // The first two cases start with these folders open to everyone, so `prepare` has to tighten
      // folders it finds as well as create new ones with the right access.
      EXPECT_EQ(
          platform::CheckProtectedDirectory(folder, platform::DirectoryAccess::kUsersReadExecute)
              .value(),
          "")
          << folder;
    }
  }
}

TEST_F(PrepareE2ETest, ALinkInPlaceOfAnAgentFolderIsNeverEntered) {
  struct Case {
    std::string name;
    // A function rather than a path, because the layout depends on the root made for each case
    // inside the loop.
    std::function<std::string(const service::InstallLayout&)> link;
    bool installs;  // the link is taken away and replaced; otherwise prepare stops
  };
  // Wine cannot remove a link to a folder (real Windows and POSIX can): there it stays, refused.
  const Case cases[] = {
      {"the home", [](const service::InstallLayout& layout) { return layout.home; }, false},
      {"the bin folder", [](const service::InstallLayout& layout) { return layout.bin; },
       !kOnWindows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = root_.File("case-" + std::to_string(&c - cases));
    const std::string elsewhere = JoinPath(root, "elsewhere");
    ASSERT_TRUE(platform::MakeDirectories(elsewhere, 0755).ok());
    const service::InstallLayout layout = LayoutUnder(root);
    // Only the parents are created, since the link itself has to take the folder's place.
    ASSERT_TRUE(platform::MakeParentDirectories(c.link(layout)).ok());
    ASSERT_TRUE(testing::PlantFolderLink(c.link(layout), elsewhere).ok());
    const std::size_t downloads = Downloads();

    const platform::ProcessOutput output = testing::RunProduct({"prepare"}, Environment(root));
    if (!c.installs) {
      ASSERT_TRUE(testing::RemoveFolderLink(c.link(layout)).ok());
    }
    // Lists the target by its own path, not through the link. It started empty, so a single entry
    // would mean that `prepare` had followed the link.
    const Result<std::vector<std::string>> through = platform::ListFolder(elsewhere);
    ASSERT_TRUE(through.ok()) << through.error().Message();
    EXPECT_TRUE(through->empty()) << "nothing went through it";
    if (!c.installs) {
      // A refusal has to come before the download, so the count stays where it was. The checks
      // after this block apply only where the link is replaced.
      EXPECT_EQ(output.exit_code, 1u);
      EXPECT_EQ(Downloads(), downloads);
      continue;
    }
    ASSERT_EQ(output.exit_code, 0u) << output.stderr_text;
    // The path must now be a real folder; a working osquery alone would not rule out that the link
    // was still there.
    EXPECT_EQ(platform::InspectEntry(c.link(layout)).value().kind, platform::EntryKind::kFolder);
    EXPECT_EQ(VersionOf(layout.osquery_primary), "osqueryi version 5.19.0");
  }
}

}  // namespace
}  // namespace kelvarin

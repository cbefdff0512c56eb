/*
 * Runs the release client against a fake HTTP backend and an install folder in a scratch
 * directory. The publisher serves the release list and the assets; the fixture puts an old
 * executable in place, and the tests then compare its content, the folder's entries, the error
 * texts and the number of build downloads. Tests that tamper with a release of one build rely on
 * the order of its assets: the build at index 0, the checksum file at 1 and the signature, if any,
 * at 2.
 */
#include "selfupdate/github_release_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/path.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "support/fake_backend.hpp"
#include "support/memory_log.hpp"
#include "support/release_publisher.hpp"
#include "support/release_signing.hpp"
#include "support/tar_builder.hpp"
#include "support/test_paths.hpp"
#include "support/zip_builder.hpp"

namespace kelvarin::selfupdate {
namespace {

using kelvarin::testing::MakeRelease;
using kelvarin::testing::PublishedAsset;
using kelvarin::testing::PublishedRelease;

constexpr std::string_view kOwner = "kelvarin";
constexpr std::string_view kRepository = "collector";
constexpr std::string_view kInstalled = "MZ installed collector 1.3.0";
constexpr std::string_view kNew = "MZ new collector 1.4.0";
// The asset is named for Windows on every host: the queries leave the system and architecture
// unset, and the tests expect Windows amd64 builds to be picked for them.
constexpr std::string_view kZipAsset = "kelvarin-collector_1.4.0_windows_amd64.zip";

std::string Signer() { return kelvarin::testing::ReleaseSigningKeyPath(); }

// Follows the host that runs the tests. Either way the client derives the base name
// "kelvarin-collector", since it cuts ".exe" off, so archive entries match on each system.
std::string ExecutableName() {
  return platform::OperatingSystemName() == "windows" ? "kelvarin-collector.exe"
                                                      : "kelvarin-collector";
}

// A zip holding the executable under the installed name, as releases carry it.
PublishedAsset ZipOf(std::string_view program, std::string name = std::string(kZipAsset)) {
  // `name` is the asset's name only; the entry inside keeps the installed name, so a renamed asset
  // still unpacks.
  return {std::move(name),
          kelvarin::testing::BuildZip({{.name = ExecutableName(), .data = std::string(program)}})};
}

class GitHubReleaseClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = kelvarin::testing::FakeBackend::Start();
    ASSERT_TRUE(backend.ok()) << backend.error().Message();
    backend_ = std::move(*backend);
    // Made here and not in its declaration, because it needs the backend that has just been
    // started.
    publisher_.emplace(*backend_);
    ASSERT_TRUE(footprint_->PrepareInstallFolders().ok());
    // Each test begins with known content in the target, so an update that failed can be shown to
    // have left it alone. The folders must be prepared first.
    ASSERT_TRUE(footprint_->WriteFileAtomic(target_, kInstalled, footprint::kExecutableMode).ok());
  }

  service::InstallLayout Layout() const {
    service::InstallLayout layout;
    layout.home = scratch_.File("home");
    layout.bin = JoinPath(layout.home, "bin");
    return layout;
  }

  // By default the client demands signatures by the build's key; an empty `key_pem` gives one that
  // demands none, and an empty token one that sends no credentials.
  Result<std::shared_ptr<const ReleaseClient>> MakeClient(
      std::string key_pem = std::string(BuiltInReleaseKey()), std::string token = "") {
    Result<std::shared_ptr<const GitHubSource>> source =
        GitHubSource::New(http_, {publisher_->ApiBaseUrl(), std::move(token)});
    if (!source.ok()) return source.error();
    return NewGitHubReleaseClient({*source, footprint_, std::move(key_pem)});
  }

  void Publish(const std::vector<PublishedRelease>& releases) {
    publisher_->Publish(kOwner, kRepository, releases);
  }

  // Leaves all but owner and repository at the defaults of ReleaseQuery.
  Result<std::optional<Release>> Detect(const ReleaseClient& client) const {
    return client.DetectLatest(
        Context::Background(),
        ReleaseQuery{.owner = std::string(kOwner), .repository = std::string(kRepository)});
  }

  // Detects with the build's key and updates the target; the first error of the two.
  Status DetectAndUpdate(std::string key_pem = std::string(BuiltInReleaseKey())) {
    Result<std::shared_ptr<const ReleaseClient>> client = MakeClient(std::move(key_pem));
    if (!client.ok()) return client.error();
    Result<std::optional<Release>> release = Detect(**client);
    if (!release.ok()) return release.error();
    // A release list without a fitting build is a success for DetectLatest, so it has to be turned
    // into an error before the optional is dereferenced.
    if (!*release) return Error("no release found");
    return (*client)->UpdateTo(Context::Background(), **release, target_);
  }

  std::string Installed() const {
    Result<std::string> text = platform::ReadWholeFile(target_);
    return text.ok() ? *text : "<missing>";
  }

  std::vector<std::string> BinEntries() const {
    std::vector<std::string> names = platform::ListFolder(Layout().bin).value();
    // Sorted so that the comparison does not depend on the order in which the folder lists its
    // entries.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay the first member: the initialisers of footprint_ and target_ call Layout(), which
  // reads scratch_, and members are initialised in the order of their declaration.
  kelvarin::testing::ScratchDir scratch_;
  std::unique_ptr<kelvarin::testing::FakeBackend> backend_;
  // Declared after backend_, so it is destroyed before the backend it was made from.
  std::optional<kelvarin::testing::ReleasePublisher> publisher_;
  std::shared_ptr<http::Client> http_ = http::Client::New("", "kelvarin-test").value();
  kelvarin::testing::TestLogger log_ = kelvarin::testing::MakeTestLogger();
  // Uses log_.logger, so log_ has to be declared above it.
  std::shared_ptr<footprint::Footprint> footprint_ =
      std::make_shared<footprint::Footprint>(Layout(), footprint::SystemFileSystem(), log_.logger);
  const std::string target_ = JoinPath(Layout().bin, ExecutableName());
};

// Guards the premise of the other tests. If the two keys did not belong together, the tests that
// expect a refusal could pass for the wrong reason.
TEST_F(GitHubReleaseClientTest, TheTestKeySignsWhatTheBuildsKeyVerifies) {
  ASSERT_FALSE(BuiltInReleaseKey().empty()) << "test builds carry the test release key";
  Result<std::string> signature = kelvarin::testing::SignWithKeyFile(Signer(), "text");
  ASSERT_TRUE(signature.ok()) << signature.error().Message();
  EXPECT_TRUE(ReleaseKey::FromPem(BuiltInReleaseKey())->Verify("text", *signature).ok());
}

TEST_F(GitHubReleaseClientTest, DetectsTheNewestSignedReleaseAndPutsItsExecutableInPlace) {
  PublishedRelease newest = MakeRelease("v1.4.0", {ZipOf(kNew)}, Signer());
  newest.notes = "what changed";
  // Two releases are listed, both with a build for the platform, so the version checked below
  // shows that the newer one was chosen.
  Publish(
      {newest, MakeRelease("v1.3.0", {ZipOf(kInstalled, "c_1.3.0_windows_amd64.zip")}, Signer())});
  Result<std::shared_ptr<const ReleaseClient>> client = MakeClient();
  ASSERT_TRUE(client.ok()) << client.error().Message();

  Result<std::optional<Release>> detected = Detect(**client);
  ASSERT_TRUE(detected.ok()) << detected.error().Message();
  ASSERT_TRUE(detected->has_value());
  const Release& release = **detected;
  EXPECT_EQ(release.version, "1.4.0");
  EXPECT_EQ(release.notes, "what changed");
  EXPECT_EQ(release.page_url, "https://releases.example/v1.4.0");
  EXPECT_EQ(release.asset_name, kZipAsset);
  EXPECT_EQ(release.arch, "amd64");
  // Detection may fetch the checksum file and its signature, but the build itself has to wait for
  // UpdateTo.
  EXPECT_EQ(publisher_->Downloads("v1.4.0", kZipAsset), 0u) << "nothing downloaded to detect";

  const Status updated = (*client)->UpdateTo(Context::Background(), release, target_);
  ASSERT_TRUE(updated.ok()) << updated.error().Message();
  EXPECT_EQ(Installed(), kNew);
  // Neither the downloaded archive nor the unpacked copy may remain beside the target.
  EXPECT_EQ(BinEntries(), std::vector<std::string>{ExecutableName()});

  const auto listed = backend_->RequestsTo(publisher_->ListPath(kOwner, kRepository));
  // One request serves both calls: UpdateTo works from the Release value and does not list again.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].HeaderValue("Accept"), "application/vnd.github+json");
  EXPECT_EQ(listed[0].HeaderValue("Authorization"), "") << "no token, no credentials";
}

TEST_F(GitHubReleaseClientTest, TheAccessTokenGoesToTheReleaseListOnly) {
  Publish({MakeRelease("v1.4.0", {ZipOf(kNew)}, Signer())});
  Result<std::shared_ptr<const ReleaseClient>> client =
      MakeClient(std::string(BuiltInReleaseKey()), "secret-token");
  ASSERT_TRUE(client.ok());
  Result<std::optional<Release>> detected = Detect(**client);
  ASSERT_TRUE(detected.ok() && detected->has_value());
  ASSERT_TRUE((*client)->UpdateTo(Context::Background(), **detected, target_).ok());
  // The requests include those for the checksum file, the signature and the build, which must all
  // go out without the header; only the list path may carry the token.
  for (const kelvarin::testing::ReceivedRequest& request : backend_->Requests()) {
    const bool to_api = request.path == publisher_->ListPath(kOwner, kRepository);
    EXPECT_EQ(request.HeaderValue("Authorization"), to_api ? "Bearer secret-token" : "")
        << request.path;
  }
  // Searches each whole record as JSON text, so the token is found whichever field it might be in.
  for (const nlohmann::json& record : log_.log->Records())
    EXPECT_EQ(record.dump().find("secret-token"), std::string::npos) << record.dump();
}

TEST_F(GitHubReleaseClientTest, AReleaseThatIsNotSignedByTheBuildsKeyIsRefusedBeforeItsBuild) {
  PublishedRelease unsigned_release = MakeRelease("v1.4.0", {ZipOf(kNew)}, std::nullopt);
  PublishedRelease other_key =
      MakeRelease("v1.4.0", {ZipOf(kNew)}, kelvarin::testing::OtherReleaseKeyPath());
  // The host's copy of the checksum file changed after it was signed.
  PublishedRelease edited = MakeRelease("v1.4.0", {ZipOf(kNew)}, Signer());
  // The new line names "x" and leaves the build's own line as it was, so a lookup of the build
  // would still succeed. What no longer fits is the signature, which covers the whole text.
  edited.assets[1].bytes += "0000000000000000000000000000000000000000000000000000000000000000  x\n";
  // Build and checksum line swapped together, the signature of the genuine file kept.
  PublishedRelease swapped = MakeRelease("v1.4.0", {ZipOf(kNew)}, Signer());
  swapped.assets[0] = ZipOf("MZ evil");
  // Computed from the swapped build, so a digest check alone would accept the pair.
  swapped.assets[1].bytes = kelvarin::testing::ChecksumLines({swapped.assets[0]});
  PublishedRelease truncated = MakeRelease("v1.4.0", {ZipOf(kNew)}, Signer());
  // One byte less makes the DER lengths point past the end, so the signature fails while it is
  // parsed. The error therefore differs from that for a readable signature made with another key.
  truncated.assets[2].bytes.pop_back();
  PublishedRelease no_checksums = MakeRelease("v1.4.0", {ZipOf(kNew)}, Signer());
  // The signature stays in the list, which shows that it does not stand in for the checksum file.
  no_checksums.assets.erase(no_checksums.assets.begin() + 1);

  // Each message starts with "release v1.4.0: ", which DetectLatest puts before any failure of the
  // checksum step.
  const std::pair<PublishedRelease, std::string> cases[] = {
      {unsigned_release, "release v1.4.0: release signature missing: no checksums.txt.sig asset"},
      {other_key, "release v1.4.0: release signature invalid: not signed by the release key"},
      {edited, "release v1.4.0: release signature invalid: not signed by the release key"},
      {swapped, "release v1.4.0: release signature invalid: not signed by the release key"},
      {truncated,
       "release v1.4.0: release signature invalid: signature: not a DER ECDSA P-256 signature: "
       "truncated"},
      {no_checksums, "release v1.4.0: no checksums.txt asset"},
  };
  for (const auto& [release, error] : cases) {
    Publish({release});
    Result<std::optional<Release>> detected = Detect(**MakeClient());
    ASSERT_FALSE(detected.ok()) << error;
    EXPECT_EQ(detected.error().Message(), error);
    // The count is never reset between the cases, so a single build download in any of them would
    // show.
    EXPECT_EQ(publisher_->Downloads("v1.4.0", kZipAsset), 0u) << error;
  }
  EXPECT_EQ(Installed(), kInstalled);
}

TEST_F(GitHubReleaseClientTest, ABuildWithoutAKeyTrustsWhateverTheHostServes) {
  // Without a key, whoever controls the release host controls the agent: a swapped build with a
  // matching checksum line is installed. With the key the same release is refused (above).
  PublishedRelease swapped = MakeRelease("v1.4.0", {ZipOf("MZ evil")}, std::nullopt);
  Publish({swapped});
  // An empty PEM makes the client without a key; detection then fetches the checksum file and asks
  // for no signature.
  const Status updated = DetectAndUpdate("");
  ASSERT_TRUE(updated.ok()) << updated.error().Message();
  EXPECT_EQ(Installed(), "MZ evil");
}

TEST_F(GitHubReleaseClientTest, AFailedApplyLeavesTheTargetByteForByteAndNothingBesideIt) {
  PublishedRelease swapped_build = MakeRelease("v1.4.0", {ZipOf(kNew)}, Signer());
  swapped_build.assets[0].bytes = ZipOf("MZ evil").bytes;  // the signed line no longer matches
  const PublishedAsset listed_elsewhere = ZipOf(kNew, "c_windows_amd64.zip");
  // Unsigned, and applied by a client without a key: with one, the edited checksum text would be
  // refused in detection and never get as far as the lookup in UpdateTo.
  PublishedRelease no_line = MakeRelease("v1.4.0", {listed_elsewhere}, std::nullopt);
  no_line.assets[1].bytes = kelvarin::testing::ChecksumLines({ZipOf(kNew, "other.zip")});
  PublishedRelease one_space = MakeRelease("v1.4.0", {listed_elsewhere}, std::nullopt);
  std::string& line = one_space.assets[1].bytes;
  // The digest holds no spaces, so the first pair found is the separator, and one space of it
  // remains.
  line.erase(line.find("  "), 1);
  // The name is recognised but the format cannot be unpacked. UpdateTo fails before the download,
  // so the content does not matter.
  const PublishedAsset xz{"c_windows_amd64.tar.xz", "xz bytes"};
  // The checksum matches and the archive opens, so the failure comes only in unpacking. By then
  // both sibling files exist, which makes this the case that tests the removal of the two.
  const PublishedAsset wrong_entry = {
      "c_windows_amd64.tar.gz",
      kelvarin::testing::Gzip(kelvarin::testing::BuildTar({{.name = "other.exe", .data = "x"}}))};

  struct Case {
    PublishedRelease release;
    std::string key_pem;
    std::string error;  // how the message starts
  };
  const Case cases[] = {
      {swapped_build, std::string(BuiltInReleaseKey()),
       "checksum mismatch for " + std::string(kZipAsset) + ": checksums.txt says "},
      {no_line, "", "checksums.txt has no line for c_windows_amd64.zip"},
      {one_space, "", "checksums.txt: line 1: expected a digest, two spaces and a file name"},
      {MakeRelease("v1.4.0", {xz}, std::nullopt), "",
       "unsupported archive format: .tar.xz (c_windows_amd64.tar.xz)"},
      {MakeRelease("v1.4.0", {wrong_entry}, std::nullopt), "",
       "unpack c_windows_amd64.tar.gz: the archive holds no executable named kelvarin-collector"},
  };
  for (const Case& c : cases) {
    Publish({c.release});
    const Status updated = DetectAndUpdate(c.key_pem);
    ASSERT_FALSE(updated.ok()) << c.error;
    // Only the start is compared, because the mismatch message goes on with the two digests.
    EXPECT_EQ(updated.error().Message().substr(0, c.error.size()), c.error);
    EXPECT_EQ(Installed(), kInstalled) << c.error;
    EXPECT_EQ(BinEntries(), std::vector<std::string>{ExecutableName()}) << c.error;
  }
}

TEST_F(GitHubReleaseClientTest, AReleaseAlteredAfterDetectionIsNotApplied) {
  Publish({MakeRelease("v1.4.0", {ZipOf(kNew)}, Signer())});
  Result<std::shared_ptr<const ReleaseClient>> client = MakeClient();
  Result<std::optional<Release>> detected = Detect(**client);
  ASSERT_TRUE(detected.ok() && detected->has_value());
  Release altered = **detected;
  // The signature is still the one over the genuine text. Detection has already passed, so only
  // the second check, at the start of UpdateTo, can refuse this value.
  altered.checksums = kelvarin::testing::ChecksumLines({ZipOf("MZ evil")});
  const Status updated = (*client)->UpdateTo(Context::Background(), altered, target_);
  ASSERT_FALSE(updated.ok());
  // Compares the kind of the error and not its wording.
  EXPECT_TRUE(Is(updated.error(), kErrReleaseSignatureInvalid)) << updated.error().Message();
  EXPECT_EQ(publisher_->Downloads("v1.4.0", kZipAsset), 0u);
  EXPECT_EQ(Installed(), kInstalled);
}

TEST_F(GitHubReleaseClientTest, EveryPublishedFormIsInstalled) {
  const std::string gz_name = "c_windows_x86_64.exe.gz";
  // One case for each way a build is packed: a bare executable, a gzipped tar and a single gzipped
  // file. The tar's entry lies in a folder and bears version, system and architecture; the last
  // name says x86_64, which must count as amd64.
  const PublishedAsset cases[] = {
      {"kelvarin-collector_windows_amd64.exe", std::string(kNew)},
      {"c_windows_amd64.tgz", kelvarin::testing::Gzip(kelvarin::testing::BuildTar(
                                  {{.name = "c/kelvarin-collector_v1.4.0_windows_amd64.exe",
                                    .data = std::string(kNew)}}))},
      {gz_name, kelvarin::testing::Gzip(std::string(kNew))},
  };
  for (const PublishedAsset& asset : cases) {
    // Puts the old program back, since otherwise the new one left by the previous case would
    // satisfy the check below even if nothing had been installed.
    ASSERT_TRUE(footprint_->WriteFileAtomic(target_, kInstalled, footprint::kExecutableMode).ok());
    Publish({MakeRelease("v1.4.0", {asset}, Signer())});
    const Status updated = DetectAndUpdate();
    ASSERT_TRUE(updated.ok()) << asset.name << ": " << updated.error().Message();
    EXPECT_EQ(Installed(), kNew) << asset.name;
  }
}

TEST_F(GitHubReleaseClientTest, TheReleaseListsAnswerDecidesWhatIsFound) {
  Result<std::shared_ptr<const ReleaseClient>> client = MakeClient();
  ASSERT_TRUE(client.ok());
  const std::string list = publisher_->ListPath(kOwner, kRepository);
  const std::string list_url = backend_->RootUrl() + list;

  // Replaces the answer for the list path alone. The service's own message has to reach the error
  // text, after the status.
  backend_->SetAnswer(list, kelvarin::testing::Answer::Json(404, R"({"message":"Not Found"})"));
  Result<std::optional<Release>> missing = Detect(**client);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "list releases: GET " + list_url + ": 404 Not Found: Not Found");

  // Valid JSON of the wrong shape: a single release object where a list is expected.
  backend_->SetAnswer(list, kelvarin::testing::Answer::Json(200, R"({"tag_name":"v1"})"));
  Result<std::optional<Release>> not_a_list = Detect(**client);
  ASSERT_FALSE(not_a_list.ok());
  EXPECT_EQ(not_a_list.error().Message(), "release list: not a JSON array");

  // Publishing puts a proper list back in place of the fixed answer. Its only build is for Linux,
  // so the result is an empty optional and no error.
  Publish({MakeRelease("v1.4.0", {{"c_linux_amd64", "elf"}}, Signer())});
  Result<std::optional<Release>> none = Detect(**client);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_FALSE(none->has_value());

  // The owner becomes part of the request path, where "../" would change what is asked for, so the
  // name has to be refused.
  Result<std::optional<Release>> bad_name = (*client)->DetectLatest(
      Context::Background(), ReleaseQuery{.owner = "../kelvarin", .repository = "collector"});
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.error().Message(), "invalid repository ../kelvarin/collector");
}

TEST_F(GitHubReleaseClientTest, CreationFailuresNameTheirCause) {
  // The carriage return and line feed in the second token would end its header and begin another
  // one. Only the start of each message is compared, as the text after the URL is left open.
  const std::pair<GitHubSourceSettings, std::string> sources[] = {
      {{"ftp://releases.example", ""}, "release API URL ftp://releases.example: "},
      {{"https://api.github.com", "token\r\nX-Injected: 1"},
       "the release access token holds a control character"},
  };
  for (const auto& [settings, error] : sources) {
    Result<std::shared_ptr<const GitHubSource>> source = GitHubSource::New(http_, settings);
    ASSERT_FALSE(source.ok()) << error;
    EXPECT_EQ(source.error().Message().substr(0, error.size()), error);
  }
  // Default settings are enough for a source; it then has no access token.
  Result<std::shared_ptr<const GitHubSource>> source = GitHubSource::New(http_, {});
  ASSERT_TRUE(source.ok());
  EXPECT_FALSE((*source)->HasAccessToken());
  // Each entry breaks one setting only. The first two have an empty key, which is valid, so it
  // cannot be the cause of their failure.
  const std::pair<GitHubReleaseClientSettings, std::string> clients[] = {
      {{nullptr, footprint_, ""}, "no release source"},
      {{*source, nullptr, ""}, "no footprint for the executable's folder"},
      {{*source, footprint_, "not a key"},
       "release key: expected exactly one PEM \"PUBLIC KEY\" block"},
  };
  for (const auto& [settings, error] : clients) {
    Result<std::shared_ptr<const ReleaseClient>> client = NewGitHubReleaseClient(settings);
    ASSERT_FALSE(client.ok()) << error;
    EXPECT_EQ(client.error().Message(), error);
  }
}

}  // namespace
}  // namespace kelvarin::selfupdate

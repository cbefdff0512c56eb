/*
 * Turns a release list into an installed executable in two calls that share nothing but a Release
 * value. DetectLatest fills that value with the chosen asset, the checksum text and, when there is
 * a key, the signature over that text. UpdateTo takes the expected digest from the text, streams
 * the asset through a hashing target into one sibling file, unpacks it into a second and swaps
 * that one in. The first step that fails ends the call with its error, and scoped objects then
 * remove the sibling files.
 */
#include "selfupdate/github_release_client.hpp"

#include <algorithm>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "footprint/new_file_target.hpp"
#include "platform/os_error.hpp"
#include "selfupdate/asset_unpacker.hpp"
#include "selfupdate/checksums.hpp"
#include "selfupdate/digesting_target.hpp"
#include "selfupdate/release_selection.hpp"

namespace kelvarin::selfupdate {

namespace {

// A checksum file lists a few dozen builds; a DER P-256 signature is at most 72 bytes.
constexpr std::size_t kMaxChecksumFile = 1u << 20;
constexpr std::size_t kMaxSignatureFile = 1024;
// Archives are a little larger than what they hold, at worst.
constexpr std::uint64_t kMaxAssetSize = kMaxExecutableSize + (16u << 20);
// The downloaded asset is read by the agent alone.
constexpr std::uint32_t kDownloadMode = 0600;

// The pointer leads into `release.assets` and holds only while that vector stays unchanged. Null
// means that no asset has exactly this name; of two with the same name the first is returned.
const ListedAsset* FindAsset(const ListedRelease& release, std::string_view name) {
  const auto found = std::find_if(release.assets.begin(), release.assets.end(),
                                  [name](const ListedAsset& asset) { return asset.name == name; });
  return found == release.assets.end() ? nullptr : &*found;
}

// The file name of the installed executable without ".exe": what entries of archives start with.
std::string ExecutableBaseName(const std::string& target) {
  std::string name = PathToUtf8(PathFromUtf8(target).filename());
  // The length test keeps a file called just ".exe" from ending up with an empty name. "Agent.EXE"
  // becomes "Agent"; "agent" stays as it is.
  if (name.size() > 4 && strings::EndsWithIgnoringAsciiCase(name, ".exe"))
    name.resize(name.size() - 4);
  return name;
}

// The form the release's build comes in, when this client can read it.
Result<PlatformAsset> ReadableForm(const Release& release) {
  std::optional<PlatformAsset> form =
      MatchPlatformAsset(release.asset_name, release.os, release.arch);
  // The URL is tried only when the name matches nothing. A name that matches with an unsupported
  // format counts as a match, so the URL cannot override it.
  if (!form) form = MatchPlatformAsset(release.asset_url, release.os, release.arch);
  if (!form) {
    return Error("asset " + release.asset_name + " is no build for " + release.os + "/" +
                 release.arch);
  }
  // The error carries kErrUnsupportedArchive, so a caller can recognise it without reading the
  // text, which names the extension, such as ".tar.xz".
  if (form->format == AssetFormat::kUnsupported) {
    return Error(std::string(kErrUnsupportedArchive.text) + ": " + form->extension + " (" +
                     release.asset_name + ")",
                 kErrUnsupportedArchive);
  }
  return *form;
}

// Removes a file this update made, whatever happens; gone already is fine.
class ScopedRemoval {
 public:
  // The file need not exist yet: the guard is set up before the file is made. The footprint is
  // held by reference and must outlive the guard.
  ScopedRemoval(footprint::Footprint& footprint, std::string path)
      : footprint_(footprint), path_(std::move(path)) {}
  // A copy would remove the file when it went out of scope, while the original was still guarding
  // it.
  ScopedRemoval(const ScopedRemoval&) = delete;
  ScopedRemoval& operator=(const ScopedRemoval&) = delete;
  ~ScopedRemoval() {
    const Status removed = footprint_.RemoveFile(path_);
    // Not found is normal here, for example for the unpacked file when the download has failed. A
    // destructor has no Status to return, so other failures are logged and the update's own result
    // stands.
    if (!removed.ok() && !Is(removed.error(), platform::kErrNotFound)) {
      footprint_.Logger()
          ->Warn()
          .Err(removed.error())
          .Str("path", path_)
          .Msg("could not remove a file of the update");
    }
  }

 private:
  footprint::Footprint& footprint_;
  const std::string path_;
};

}  // namespace

Result<std::shared_ptr<const ReleaseClient>> NewGitHubReleaseClient(
    GitHubReleaseClientSettings settings) {
  // The client uses both pointers without testing them, and its constructor does not check them
  // either, so they must be refused here.
  if (!settings.source) return Error("no release source");
  if (!settings.footprint) return Error("no footprint for the executable's folder");
  std::optional<ReleaseKey> key;
  // Only an empty PEM leaves `key` unset and so switches signature checks off. Text that cannot be
  // read is an error, not a client without a key.
  if (!settings.release_key_pem.empty()) {
    Result<ReleaseKey> parsed = ReleaseKey::FromPem(settings.release_key_pem);
    if (!parsed.ok()) return parsed.error();
    key = std::move(*parsed);
  }
  return std::shared_ptr<const ReleaseClient>(std::make_shared<const GitHubReleaseClient>(
      std::move(settings.source), std::move(settings.footprint), std::move(key)));
}

GitHubReleaseClient::GitHubReleaseClient(std::shared_ptr<const GitHubSource> source,
                                         std::shared_ptr<footprint::Footprint> footprint,
                                         std::optional<ReleaseKey> release_key)
    : source_(std::move(source)),
      footprint_(std::move(footprint)),
      release_key_(std::move(release_key)) {}

Result<std::optional<Release>> GitHubReleaseClient::DetectLatest(const Context& ctx,
                                                                 const ReleaseQuery& query) const {
  Result<std::vector<ListedRelease>> listing =
      source_->ListReleases(ctx, query.owner, query.repository);
  if (!listing.ok()) return listing.error();
  const std::optional<Selection> selection = SelectLatest(*listing, query);
  // Finding no fitting build is a success with an empty optional, which callers must tell apart
  // from an error.
  if (!selection) return std::optional<Release>();
  // The selection holds indexes into the list, so `listing` must stay alive and unchanged while
  // these references are in use.
  const ListedRelease& listed = (*listing)[selection->release];
  const ListedAsset& asset = listed.assets[selection->asset];
  Release release{.version = selection->version.Text(),
                  .notes = listed.notes,
                  .page_url = listed.page_url,
                  .asset_name = asset.name,
                  .asset_url = asset.download_url,
                  .os = query.os,
                  .arch = selection->arch,
                  .checksums = {},
                  .checksums_signature = {}};
  // Only the selected release is tried: when its checksums cannot be fetched or verified,
  // detection fails and does not fall back to an older release.
  if (Status fetched = FetchVerifiedChecksums(ctx, listed, release); !fetched.ok())
    return Wrap("release " + listed.tag, fetched.error());
  footprint_->Logger()
      ->Debug()
      .Str("version", release.version)
      .Str("asset", release.asset_name)
      .Bool("signed", release_key_.has_value())
      .Msg("found the latest release");
  return std::optional<Release>(std::move(release));
}

Status GitHubReleaseClient::FetchVerifiedChecksums(const Context& ctx, const ListedRelease& listed,
                                                   Release& release) const {
  const ListedAsset* checksums = FindAsset(listed, kChecksumFileName);
  if (checksums == nullptr) return Error("no " + std::string(kChecksumFileName) + " asset");
  const ListedAsset* signature = FindAsset(listed, kSignatureFileName);
  // Decided from the asset list alone, before anything is fetched.
  if (release_key_ && signature == nullptr) {
    return Error(std::string(kErrReleaseSignatureMissing.text) + ": no " +
                     std::string(kSignatureFileName) + " asset",
                 kErrReleaseSignatureMissing);
  }
  Result<std::string> text = source_->FetchAsset(ctx, checksums->download_url, kMaxChecksumFile);
  if (!text.ok()) return text.error();
  // The text is kept exactly as fetched, because the signature covers its bytes; even a changed
  // line end would make it fail.
  release.checksums = std::move(*text);
  // Without a key `signature` may be null, so this return must stay ahead of the fetch that
  // dereferences it.
  if (!release_key_) return {};
  Result<std::string> signed_by =
      source_->FetchAsset(ctx, signature->download_url, kMaxSignatureFile);
  if (!signed_by.ok()) return signed_by.error();
  release.checksums_signature = std::move(*signed_by);
  return VerifySignature(release);
}

Status GitHubReleaseClient::VerifySignature(const Release& release) const {
  if (!release_key_) return {};
  // Reached when the signature asset is an empty file, or when a Release comes to UpdateTo without
  // its signature filled in.
  if (release.checksums_signature.empty()) {
    return Error(std::string(kErrReleaseSignatureMissing.text) + ": the release carries none",
                 kErrReleaseSignatureMissing);
  }
  return release_key_->Verify(release.checksums, release.checksums_signature);
}

Status GitHubReleaseClient::UpdateTo(const Context& ctx, const Release& release,
                                     const std::string& target) const {
  // Checked again: a release reaches here as a plain value, whoever made it.
  if (Status verified = VerifySignature(release); !verified.ok()) return verified;
  // The expected digest and the archive form depend on the release alone, so both are settled
  // before a download is started or a file made.
  Result<platform::Sha256Digest> expected = ChecksumOf(release.checksums, release.asset_name);
  if (!expected.ok()) return expected.error();
  Result<PlatformAsset> form = ReadableForm(release);
  if (!form.ok()) return form.error();
  const SiblingPaths paths = SiblingPaths::Of(target);
  // Both guards stand before the first file is made, so each return below removes whatever exists
  // by then, partly written files included.
  const ScopedRemoval download(*footprint_, paths.download);
  const ScopedRemoval fresh(*footprint_, paths.fresh);
  if (Status downloaded = DownloadChecked(ctx, release, *expected, paths); !downloaded.ok())
    return downloaded;
  if (Status unpacked = Unpack(release, *form, paths); !unpacked.ok()) return unpacked;
  // The last point where cancellation counts: the swap gets no context, so it is not broken off by
  // one.
  if (std::optional<Error> canceled = ctx.Err()) return *canceled;
  return SwapIntoPlace(*footprint_, paths);
}

Status GitHubReleaseClient::DownloadChecked(const Context& ctx, const Release& release,
                                            const platform::Sha256Digest& expected,
                                            const SiblingPaths& paths) const {
  footprint::NewFileTarget file(*footprint_, paths.download, kDownloadMode);
  DigestingTarget target(file, kMaxAssetSize);
  if (Status downloaded = source_->DownloadAsset(ctx, release.asset_url, target); !downloaded.ok())
    return Wrap("download " + release.asset_name, downloaded.error());
  // There is a digest only if the target was finished, so a download that reported success without
  // finishing it still fails here.
  Result<platform::Sha256Digest> digest = target.Digest();
  if (!digest.ok()) return digest.error();
  // The rejected file is still on disk at this point; the guard in UpdateTo removes it.
  if (*digest != expected) {
    return Error("checksum mismatch for " + release.asset_name + ": " +
                 std::string(kChecksumFileName) + " says " + platform::HexDigest(expected) +
                 ", the download is " + platform::HexDigest(*digest));
  }
  return {};
}

Status GitHubReleaseClient::Unpack(const Release& release, const PlatformAsset& form,
                                   const SiblingPaths& paths) const {
  Result<std::unique_ptr<footprint::ReadableFile>> asset =
      footprint_->Files().OpenOwn(paths.download);
  if (!asset.ok()) return asset.error();
  Result<std::unique_ptr<footprint::WritableFile>> output =
      footprint_->CreateFile(paths.fresh, footprint::kExecutableMode);
  if (!output.ok()) return output.error();
  // These are the parts an entry's name may be built from, as in
  // "kelvarin-collector_v1.4.0_windows_amd64.exe".
  const ExecutableNaming naming{ExecutableBaseName(paths.target), release.version, release.os,
                                release.arch};
  Status status = UnpackExecutable(**asset, form, naming, **output);
  if (status.ok()) status = (*output)->Sync();
  // Close runs even after a failure, but its error counts only when nothing failed before, so the
  // first cause is the one reported.
  if (Status closed = (*output)->Close(); status.ok()) status = closed;
  if (!status.ok()) return Wrap("unpack " + release.asset_name, status.error());
  return {};
}

}  // namespace kelvarin::selfupdate

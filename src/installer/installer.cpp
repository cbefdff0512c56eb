/*
 * Gets a compatible osquery to the managed path, or stops early when one is present. Install runs
 * its steps in a fixed order: the folders are prepared, Preflight looks for an osquery,
 * InstallWindows yields an archive that matched its pin, ExtractWindowsZip unpacks the executable
 * into the cache folder, and the footprint copies it into place. A VerifiedArchive carries path
 * and digest from the download to the extraction, where the digest is checked once more. A step
 * that fails ends the install, and its error goes back to the caller.
 */
#include "installer/installer.hpp"

#include <iostream>
#include <optional>
#include <vector>

#include "base/duration_text.hpp"
#include "base/path.hpp"
#include "base/progress_bar.hpp"
#include "base/zip_reader.hpp"
#include "footprint/new_file_target.hpp"
#include "footprint/zip_file_source.hpp"
#include "installer/download_progress.hpp"
#include "installer/integrity.hpp"
#include "installer/progress_reader.hpp"
#include "platform/environment.hpp"
#include "platform/os_error.hpp"

namespace kelvarin::installer {

namespace {

// The extracted file's name in the cache folder; the entry it comes from is matched by the suffix
// below.
constexpr std::string_view kExtractedName = "osqueryi.exe";
// Compared as a case-sensitive suffix, so the entry may lie in a subfolder:
// osquery-5.19.0/bin/osqueryd.exe matches, OSQUERYD.EXE does not.
constexpr std::string_view kArchiveEntrySuffix = "osqueryd.exe";
constexpr std::uint32_t kArchiveMode = 0644;

// The last element of the URL's path: the archive's file name.
std::string AssetFileName(std::string_view url) {
  // The query and fragment go first, because a slash inside them would be taken for the path's
  // last one: "a/b.zip?x=/y" becomes "a/b.zip", then "b.zip".
  url = url.substr(0, url.find_first_of("?#"));
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
  return std::string(url.substr(url.rfind('/') + 1));
}

// The first match in archive order wins, whatever its size. The pointer leads into the archive's
// entries, so use it only while the archive lives.
const zip::Entry* FindExecutableEntry(const zip::Archive& archive) {
  for (const zip::Entry& entry : archive.Entries()) {
    if (!entry.IsDirectory() && entry.name.ends_with(kArchiveEntrySuffix)) return &entry;
  }
  return nullptr;
}

// `written` counts the bytes handed to the output even when `error` is set.
struct CopyOutcome {
  std::uint64_t written = 0;
  std::optional<Error> error;
};

// Everything the entry holds, to its end (where the reader checks size and checksum).
CopyOutcome CopyToEnd(ProgressReader& reader, footprint::WritableFile& output) {
  CopyOutcome outcome;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ReadOutcome read = reader.Read(buffer);
    // One read can bring both bytes and an error, so the bytes are written before the error is
    // looked at.
    if (read.count > 0) {
      if (Status wrote = output.Write(std::string_view(buffer.data(), read.count)); !wrote.ok()) {
        outcome.error = wrote.error();
        return outcome;
      }
      outcome.written += read.count;
    }
    if (read.error) {
      outcome.error = std::move(read.error);
      return outcome;
    }
    // No bytes and no error is the one successful way out of the loop.
    if (read.count == 0) return outcome;
  }
}

}  // namespace

// Pins, Clock and ProgressOutput stay null here, so the built-in pins, the system clock and
// standard error are used.
Installer ManagedOSQueryInstaller(std::shared_ptr<http::Client> client, logging::LoggerPtr logger,
                                  std::string osquery_path,
                                  std::shared_ptr<footprint::Footprint> footprint,
                                  std::shared_ptr<const osquery::CommandRunner> runner) {
  Installer installer;
  installer.HTTPClient = std::move(client);
  installer.Logger = std::move(logger);
  installer.OSQueryPath = std::move(osquery_path);
  installer.Version = std::string(kPinnedVersion);
  installer.Runner = std::move(runner);
  installer.Footprint = std::move(footprint);
  return installer;
}

std::string Installer::VersionOrPinned() const {
  return Version.empty() ? std::string(kPinnedVersion) : Version;
}

const PinTable& Installer::PinsOrBuiltIn() const { return Pins ? *Pins : BuiltInPins(); }

const kelvarin::Clock& Installer::ClockOrSystem() const {
  // The caller gets a reference, so the fallback clock has to outlive the call; a local static
  // does.
  static const SystemClock system_clock;
  return Clock ? *Clock : system_clock;
}

std::ostream& Installer::ProgressStream() const {
  return ProgressOutput ? *ProgressOutput : std::cerr;
}

Status Installer::Install(const Context& ctx) const {
  // Before anything there is run: a planted osquery must not pass for a present one.
  if (Status folders = Footprint->PrepareInstallFolders(); !folders.ok()) return folders;
  // An error means an osquery was found that cannot be used, and it stops the install; false means
  // none was found, and only then is an archive fetched.
  Result<bool> present = Preflight(ctx);
  if (!present.ok()) return present.error();
  if (*present) return {};
  Result<VerifiedArchive> archive = InstallWindows(ctx);
  if (!archive.ok()) {
    Logger->Error().Err(archive.error()).Msg("failed installing osquery");
    return archive.error();
  }
  Result<std::string> extracted = ExtractWindowsZip(*archive);
  if (!extracted.ok()) {
    Logger->Error().Err(extracted.error()).Msg("failed extracting zip archive");
    return extracted.error();
  }
  // The copy's error is the one reported; clearing away the extracted file is an extra whose own
  // result is dropped.
  if (Status copied =
          Footprint->CopyFileAtomic(*extracted, ManagedPath(), "Installing dependencies...");
      !copied.ok()) {
    (void)Footprint->RemoveFile(*extracted);
    return copied;
  }
  // The archive stays in the cache for a later install, while the extracted copy has served its
  // purpose. The result of this removal is the result of the install.
  return Footprint->RemoveFile(*extracted);
}

Result<bool> Installer::Preflight(const Context& ctx) const {
  // The managed path holds only what the footprint let stay; an osquery elsewhere (a package's)
  // may be reached through a link.
  bool file_there = IsRegularFile(OSQueryPath);
  // For the managed path the footprint's Inspect replaces the first answer: only an entry of kind
  // kFile counts, and a failed inspection counts as no file.
  if (OSQueryPath == ManagedPath()) {
    Result<platform::EntryInfo> managed = Footprint->Files().Inspect(OSQueryPath);
    file_there = managed.ok() && managed->kind == platform::EntryKind::kFile;
  }
  // With no file at OSQueryPath the lookup goes on elsewhere, so an osquery found there also makes
  // an install needless.
  const std::optional<std::string> found =
      file_there ? std::optional<std::string>(OSQueryPath) : ResolveOSQueryBinary("");
  if (!found) return false;
  Result<semver::Version> version =
      DetectInstalledVersion(ctx, osquery::RunnerOrDefault(Runner), *found);
  // An unreadable version is an error rather than false, since false would let Install write over
  // a managed copy nobody could identify.
  if (!version.ok()) {
    return WrapWithMessage("found osquery at " + *found +
                               " but could not read its version: " + version.error().Message(),
                           version.error());
  }
  // Another major version is refused, not replaced: 4.9.0 fails where 5.x is required, while
  // 5.12.1 passes under a 5.19.0 pin.
  if (Status compatible = EnsureMajorCompatible(*version, *found); !compatible.ok())
    return compatible.error();
  Logger->Info()
      .Str("path", *found)
      .Str("version", version->Text())
      .Msg("compatible osquery already present; skipping install");
  return true;
}

// Serves both an archive found in the cache and one just downloaded. It opens the path afresh, so
// it judges what is stored there.
Status Installer::VerifyCachedArchive(const std::string& path, const AssetPin& pin) const {
  Result<std::unique_ptr<footprint::ReadableFile>> file = Footprint->Files().OpenOwn(path);
  if (!file.ok()) return Wrap("opening " + path + " for integrity check", file.error());
  return VerifyOpenFileIntegrity(**file, path, pin.sha256);
}

Result<VerifiedArchive> Installer::InstallWindows(const Context& ctx) const {
  const std::string version = VersionOrPinned();
  // The pin comes first: without one the method returns before it touches the cache or the
  // network.
  Result<AssetPin> pin = ResolvePin(PinsOrBuiltIn(), version, platform::OperatingSystemName(),
                                    platform::ArchitectureName());
  if (!pin.ok()) return pin.error();
  if (Status folder = Footprint->PrepareCache(); !folder.ok()) return folder.error();
  // The name comes from the URL alone, so a file found there proves nothing until its digest
  // matches this pin.
  const std::string archive_path = JoinPath(Footprint->CacheDir(), AssetFileName(pin->url));

  // Anything at the path counts as present, whatever its kind; the check below decides whether it
  // is usable.
  if (Footprint->Files().Inspect(archive_path).ok()) {
    Logger->Debug().Str("filepath", archive_path).Msg("zip archive present. skipping download");
    const Status verified = VerifyCachedArchive(archive_path, *pin);
    if (verified.ok()) return VerifiedArchive{archive_path, pin->sha256};
    // A bad cached archive costs a new download, not the install. RemoveTree also copes with a
    // folder in the archive's place, and its result is dropped because Download reports its own
    // failures.
    Logger->Warn()
        .Err(verified.error())
        .Msg("cached archive failed integrity check; re-downloading");
    (void)Footprint->RemoveTree(archive_path);
  }
  return Download(ctx, *pin, archive_path);
}

Result<VerifiedArchive> Installer::Download(const Context& ctx, const AssetPin& pin,
                                            const std::string& archive_path) const {
  // The total is not known yet; the client's callback passes it on as an optional value.
  ProgressBar bar(std::nullopt, "Downloading Windows Dependencies...", ProgressStream(),
                  [this] { return ClockOrSystem().Now(); });
  DownloadProgress progress(bar, ClockOrSystem(), *Logger);
  const Clock::TimePoint start = ClockOrSystem().Now();
  footprint::NewFileTarget target(*Footprint, archive_path, kArchiveMode);
  Result<http::Response> response =
      HTTPClient->Download(ctx, http::Request{"GET", pin.url, {}, {}}, target,
                           [&progress](std::uint64_t done, std::optional<std::uint64_t> total) {
                             progress.Update(done, total);
                           });
  // Called before the response is judged, so the progress line is also ended when the download
  // failed.
  progress.Finish();
  if (!response.ok()) return response.error();

  if (!response->IsSuccess()) {
    // The status error below is what the caller gets; failing to keep the body is only worth a
    // debug record.
    if (Status kept = KeepErrorAnswer(archive_path, response->body); !kept.ok())
      Logger->Debug().Err(kept.error()).Msg("the error answer was not kept");
    return Error("download failed with status: " + http::StatusText(response->status));
  }
  Logger->Debug()
      .Str("duration", DurationText(ClockOrSystem().Now() - start))
      .Msg("download dependencies completed");
  // The digest is taken from the stored file, not from the bytes in transit, and a file that fails
  // is removed so that it does not stay in the cache.
  if (Status verified = VerifyCachedArchive(archive_path, pin); !verified.ok()) {
    (void)Footprint->RemoveFile(archive_path);
    return verified.error();
  }
  return VerifiedArchive{archive_path, pin.sha256};
}

// The answer's (capped) body takes the archive's place; the next install's check replaces it.
Status Installer::KeepErrorAnswer(const std::string& archive_path, const std::string& body) const {
  Result<std::unique_ptr<footprint::WritableFile>> file =
      Footprint->CreateFile(archive_path, kArchiveMode);
  if (!file.ok()) return file.error();
  Status written = (*file)->Write(body);
  // Close runs even after a failed write, and the first failure is the one returned.
  if (Status closed = (*file)->Close(); written.ok()) written = closed;
  return written;
}

Result<std::string> Installer::ExtractWindowsZip(const VerifiedArchive& verified) const {
  Result<std::unique_ptr<footprint::ReadableFile>> file = Footprint->Files().OpenOwn(verified.path);
  if (!file.ok()) return file.error();
  // The bytes extracted below are the bytes checked here: one open file, in a private folder.
  if (Status intact = VerifyOpenFileIntegrity(**file, verified.path, verified.sha256); !intact.ok())
    return intact.error();
  const std::string output = JoinPath(Footprint->CacheDir(), kExtractedName);
  Result<std::string> extracted = Extract(**file, output);
  // Covers each way Extract can fail, including a copy that stopped midway. The removal's result
  // is dropped so the extraction error survives.
  if (!extracted.ok()) (void)Footprint->RemoveFile(output);
  return extracted;
}

Result<std::string> Installer::Extract(footprint::ReadableFile& archive_file,
                                       const std::string& output_path) const {
  // The source reads from archive_file, and the archive reads through the source, so both must
  // stay alive until the copy ends.
  footprint::ZipFileSource source(archive_file);
  Result<zip::Archive> archive = zip::Archive::Open(source);
  if (!archive.ok()) return archive.error();
  const zip::Entry* entry = FindExecutableEntry(*archive);
  // An empty first match is treated like a missing one; later entries are not tried.
  if (entry == nullptr || entry->uncompressed_size == 0)
    return Error("osqueryd.exe binary not found in archive");
  ProgressBar bar(entry->uncompressed_size, "Extracting archive...", ProgressStream(),
                  [this] { return ClockOrSystem().Now(); });
  Result<zip::EntryReader> entry_reader = archive->OpenEntry(*entry);
  if (!entry_reader.ok()) return entry_reader.error();
  // Executable for its owner: an upgrade runs it to check its version before the swap.
  Result<std::unique_ptr<footprint::WritableFile>> output =
      Footprint->CreateFile(output_path, footprint::kExecutableMode);
  if (!output.ok()) return output.error();

  ProgressReader reader(
      [&entry_reader](std::span<char> buffer) { return entry_reader->Read(buffer); }, bar);
  const CopyOutcome copied = CopyToEnd(reader, **output);
  // Closed before the copy's outcome is examined, so the failing paths below leave with the file
  // closed.
  if (Status closed = (*output)->Close(); !closed.ok())
    Logger->Error().Err(closed.error()).Msg("failed to close output file");
  if (copied.error) return *copied.error;
  // Catches a stream that ended without an error but short of, or beyond, the size the archive
  // declares.
  if (copied.written != entry->uncompressed_size) {
    return Error("incomplete copy: wrote " + std::to_string(copied.written) + " bytes, expected " +
                 std::to_string(entry->uncompressed_size));
  }
  // Looks at the file on disk, since the count above only says what was handed to the writer.
  Result<platform::EntryInfo> info = Footprint->Files().Inspect(output_path);
  if (!info.ok()) return info.error();
  if (info->size == 0) return Error("extracted osqueryi.exe binary is empty");
  Logger->Debug()
      .Int("size", static_cast<std::int64_t>(info->size))
      .Msg("osqueryi.exe extracted successfully");
  // The executable is complete by now, so a display failure is logged and does not fail the
  // extraction.
  if (Status finished = bar.Finish(); !finished.ok())
    Logger->Error().Err(finished.error()).Msg("failed to finish progress bar");
  return output_path;
}

}  // namespace kelvarin::installer

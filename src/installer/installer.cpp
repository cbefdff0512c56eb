#include "installer/installer.hpp"

#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "base/duration_text.hpp"
#include "base/path.hpp"
#include "base/progress_bar.hpp"
#include "base/zip_reader.hpp"
#include "fileio/copy_file.hpp"
#include "installer/download_progress.hpp"
#include "installer/integrity.hpp"
#include "installer/progress_reader.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/protected_directory.hpp"

namespace kelvarin::installer {

namespace {

constexpr std::string_view kExtractedName = "osqueryi.exe";
constexpr std::string_view kArchiveEntrySuffix = "osqueryd.exe";

// The last element of the URL's path: the archive's file name.
std::string AssetFileName(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return std::string(url.substr(url.rfind('/') + 1));
}

const zip::Entry* FindExecutableEntry(const zip::Archive& archive) {
  for (const zip::Entry& entry : archive.Entries()) {
    if (!entry.IsDirectory() && entry.name.ends_with(kArchiveEntrySuffix)) return &entry;
  }
  return nullptr;
}

struct CopyOutcome {
  std::uint64_t written = 0;
  std::optional<Error> error;
};

// Everything the entry holds, to its end (where the reader checks size and checksum).
CopyOutcome CopyToEnd(ProgressReader& reader, platform::File& output) {
  CopyOutcome outcome;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ReadOutcome read = reader.Read(buffer);
    if (read.count > 0) {
      if (Status wrote = output.WriteAll(std::string_view(buffer.data(), read.count));
          !wrote.ok()) {
        outcome.error = wrote.error();
        return outcome;
      }
      outcome.written += read.count;
    }
    if (read.error) {
      outcome.error = std::move(read.error);
      return outcome;
    }
    if (read.count == 0) return outcome;
  }
}

}  // namespace

std::string CacheDirUnder(const std::string& home) { return JoinPath(home, "cache"); }

Installer ManagedOSQueryInstaller(std::shared_ptr<http::Client> client, logging::LoggerPtr logger,
                                  std::string osquery_path, const std::string& home,
                                  std::shared_ptr<const osquery::CommandRunner> runner) {
  Installer installer;
  installer.HTTPClient = std::move(client);
  installer.Logger = std::move(logger);
  installer.OSQueryPath = std::move(osquery_path);
  installer.Version = std::string(kPinnedVersion);
  installer.CopyFileAtomic = fileio::CopyFileAtomic;
  installer.Runner = std::move(runner);
  installer.CacheDir = CacheDirUnder(home);
  return installer;
}

std::string Installer::VersionOrPinned() const {
  return Version.empty() ? std::string(kPinnedVersion) : Version;
}

const PinTable& Installer::PinsOrBuiltIn() const { return Pins ? *Pins : BuiltInPins(); }

const kelvarin::Clock& Installer::ClockOrSystem() const {
  static const SystemClock system_clock;
  return Clock ? *Clock : system_clock;
}

std::ostream& Installer::ProgressStream() const {
  return ProgressOutput ? *ProgressOutput : std::cerr;
}

Status Installer::CopyFile(const std::string& source, const std::string& destination,
                           const std::string& label) const {
  return CopyFileAtomic ? CopyFileAtomic(source, destination, label, *Logger)
                        : fileio::CopyFileAtomic(source, destination, label, *Logger);
}

Status Installer::Install(const Context& ctx) const {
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
  if (Status folder = platform::MakeParentDirectories(OSQueryPath); !folder.ok()) return folder;
  if (Status copied = CopyFile(*extracted, OSQueryPath, "Installing dependencies...");
      !copied.ok()) {
    return copied;
  }
  return platform::RemoveFile(*extracted);
}

Result<bool> Installer::Preflight(const Context& ctx) const {
  const std::optional<std::string> found = ResolveOSQueryBinary(OSQueryPath);
  if (!found) return false;
  Result<semver::Version> version =
      DetectInstalledVersion(ctx, osquery::RunnerOrDefault(Runner), *found);
  if (!version.ok()) {
    return WrapWithMessage("found osquery at " + *found +
                               " but could not read its version: " + version.error().Message(),
                           version.error());
  }
  if (Status compatible = EnsureMajorCompatible(*version, *found); !compatible.ok())
    return compatible.error();
  Logger->Info()
      .Str("path", *found)
      .Str("version", version->Text())
      .Msg("compatible osquery already present; skipping install");
  return true;
}

Status Installer::PrepareCacheDir() const {
  Result<platform::DirectoryOutcome> folder =
      platform::EnsureProtectedDirectory(CacheDir, platform::DirectoryAccess::kAdministratorsOnly);
  if (!folder.ok()) return Wrap("preparing the download folder " + CacheDir, folder.error());
  if (!folder->reset_reason.empty()) {
    Logger->Warn()
        .Str("dir", CacheDir)
        .Str("reason", folder->reset_reason)
        .Msg("Reset the owner and permissions of the download folder");
  }
  return {};
}

Result<VerifiedArchive> Installer::InstallWindows(const Context& ctx) const {
  const std::string version = VersionOrPinned();
  const std::string_view os = platform::OperatingSystemName();
  const std::string_view arch = platform::ArchitectureName();
  Result<AssetPin> pin = ResolvePin(PinsOrBuiltIn(), version, os, arch);
  if (!pin.ok()) return pin.error();
  if (Status folder = PrepareCacheDir(); !folder.ok()) return folder.error();
  const std::string archive_path = JoinPath(CacheDir, AssetFileName(pin->url));

  if (PathExists(archive_path)) {
    Logger->Debug().Str("filepath", archive_path).Msg("zip archive present. skipping download");
    const Status verified = VerifyFileIntegrity(PinsOrBuiltIn(), archive_path, version, os, arch);
    if (verified.ok()) return VerifiedArchive{archive_path, pin->sha256};
    Logger->Warn()
        .Err(verified.error())
        .Msg("cached archive failed integrity check; re-downloading");
    (void)platform::RemoveFile(archive_path);
  }
  return Download(ctx, *pin, archive_path);
}

Result<VerifiedArchive> Installer::Download(const Context& ctx, const AssetPin& pin,
                                            const std::string& archive_path) const {
  ProgressBar bar(std::nullopt, "Downloading Windows Dependencies...", ProgressStream(),
                  [this] { return ClockOrSystem().Now(); });
  DownloadProgress progress(bar, ClockOrSystem(), *Logger);
  const Clock::TimePoint start = ClockOrSystem().Now();
  Result<http::Response> response =
      HTTPClient->Download(ctx, http::Request{"GET", pin.url, {}, {}}, archive_path,
                           [&progress](std::uint64_t done, std::optional<std::uint64_t> total) {
                             progress.Update(done, total);
                           });
  if (Status finished = bar.Finish(); !finished.ok())
    Logger->Error().Err(finished.error()).Msg("failed to finish progress bar");
  if (!response.ok()) return response.error();

  if (!response->IsSuccess()) {
    // The answer's body takes the archive's place; the next install's check replaces it.
    std::ofstream(PathFromUtf8(archive_path), std::ios::binary | std::ios::trunc) << response->body;
    return Error("download failed with status: " + http::StatusText(response->status));
  }
  Logger->Debug()
      .Str("duration", DurationText(ClockOrSystem().Now() - start))
      .Msg("download dependencies completed");
  if (Status verified =
          VerifyFileIntegrity(PinsOrBuiltIn(), archive_path, VersionOrPinned(),
                              platform::OperatingSystemName(), platform::ArchitectureName());
      !verified.ok()) {
    (void)platform::RemoveFile(archive_path);
    return verified.error();
  }
  return VerifiedArchive{archive_path, pin.sha256};
}

Result<std::string> Installer::ExtractWindowsZip(const VerifiedArchive& verified) const {
  std::ifstream file(PathFromUtf8(verified.path), std::ios::binary);
  if (!file) return Error("zip: cannot open " + verified.path);
  // The bytes extracted below are the bytes checked here: one open file, in a private folder.
  if (Status intact = VerifyStreamIntegrity(file, verified.path, verified.sha256); !intact.ok())
    return intact.error();
  Result<zip::StreamSource> source = zip::StreamSource::New(file);
  if (!source.ok()) return source.error();
  Result<zip::Archive> archive = zip::Archive::Open(*source);
  if (!archive.ok()) return archive.error();

  const zip::Entry* entry = FindExecutableEntry(*archive);
  if (entry == nullptr || entry->uncompressed_size == 0)
    return Error("osqueryd.exe binary not found in archive");
  ProgressBar bar(entry->uncompressed_size, "Extracting archive...", ProgressStream(),
                  [this] { return ClockOrSystem().Now(); });
  const std::string output_path = JoinPath(CacheDir, kExtractedName);
  Result<zip::EntryReader> entry_reader = archive->OpenEntry(*entry);
  if (!entry_reader.ok()) return entry_reader.error();
  // Executable for its owner: an upgrade runs it to check its version before the swap.
  Result<platform::File> output = platform::File::CreateTruncate(output_path, 0755);
  if (!output.ok()) return output.error();

  ProgressReader reader(
      [&entry_reader](std::span<char> buffer) { return entry_reader->Read(buffer); }, bar);
  const CopyOutcome copied = CopyToEnd(reader, *output);
  if (Status closed = output->Close(); !closed.ok())
    Logger->Error().Err(closed.error()).Msg("failed to close output file");
  if (copied.error) return *copied.error;
  if (copied.written != entry->uncompressed_size) {
    return Error("incomplete copy: wrote " + std::to_string(copied.written) + " bytes, expected " +
                 std::to_string(entry->uncompressed_size));
  }
  Result<platform::FileInfo> info = platform::Stat(output_path);
  if (!info.ok()) return info.error();
  if (info->size == 0) return Error("extracted osqueryi.exe binary is empty");
  Logger->Debug()
      .Int("size", static_cast<std::int64_t>(info->size))
      .Msg("osqueryi.exe extracted successfully");
  if (Status finished = bar.Finish(); !finished.ok())
    Logger->Error().Err(finished.error()).Msg("failed to finish progress bar");
  return output_path;
}

}  // namespace kelvarin::installer

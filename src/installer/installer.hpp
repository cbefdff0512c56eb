// Provisioning of the osquery shell the agent runs: Install puts the pinned release at the
// managed path unless a compatible osquery is present already; Reconcile brings an older
// managed copy of the same major version to the pinned one, with a backup and a rollback.
//
// The archive is downloaded into CacheDir, a folder only the system and administrators may
// change (created protected on first use), and its digest is checked again on the open file the
// executable is then extracted from: nobody else can swap the archive between the check and
// the extraction, or the extracted executable before it is copied into place.
//
// An Installer lives for one operation, on one thread (the download's progress callback runs
// on the HTTP client's thread while the download lasts).
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "installer/osquery_version.hpp"
#include "installer/pins.hpp"
#include "logging/logger.hpp"
#include "osquery/command_runner.hpp"

namespace kelvarin::installer {

using CopyFileFunction =
    std::function<Status(const std::string& source, const std::string& destination,
                         const std::string& label, const logging::Logger& logger)>;

// An archive whose digest matched its pin.
struct VerifiedArchive {
  std::string path;
  std::string sha256;
};

struct Installer {
  std::shared_ptr<http::Client> HTTPClient;
  logging::LoggerPtr Logger;
  std::string OSQueryPath;                               // the managed executable
  std::string Version;                                   // empty: kPinnedVersion
  CopyFileFunction CopyFileAtomic;                       // empty: fileio::CopyFileAtomic
  std::shared_ptr<const osquery::CommandRunner> Runner;  // null: ExecCommandRunner
  std::string CacheDir;                          // the private download and extraction folder
  const PinTable* Pins = nullptr;                // null: BuiltInPins()
  std::shared_ptr<const kelvarin::Clock> Clock;  // null: the system clock
  std::ostream* ProgressOutput = nullptr;        // null: standard error

  Status Install(const Context& ctx) const;
  // True when a compatible osquery is present (nothing to install).
  Result<bool> Preflight(const Context& ctx) const;
  // The archive of the pinned release in CacheDir, downloaded unless a verified copy is there.
  Result<VerifiedArchive> InstallWindows(const Context& ctx) const;
  // The archive's osqueryd.exe entry as CacheDir/osqueryi.exe, after checking the digest again
  // on the open archive.
  Result<std::string> ExtractWindowsZip(const VerifiedArchive& archive) const;

  Status Reconcile(const Context& ctx) const;
  Status UpgradeBinary(const Context& ctx) const;
  Result<std::string> FetchOSQueryBinary(const Context& ctx) const;
  Status VerifyVersion(const Context& ctx, const std::string& path) const;
  void RestoreOSQuery(const std::string& backup_path) const;

 private:
  std::string VersionOrPinned() const;
  const PinTable& PinsOrBuiltIn() const;
  const kelvarin::Clock& ClockOrSystem() const;
  std::ostream& ProgressStream() const;
  Status CopyFile(const std::string& source, const std::string& destination,
                  const std::string& label) const;
  Status PrepareCacheDir() const;
  Result<VerifiedArchive> Download(const Context& ctx, const AssetPin& pin,
                                   const std::string& archive_path) const;
};

// The managed osquery's download folder under the agent's home.
std::string CacheDirUnder(const std::string& home);

// What the callers have at hand: the shared client and logger, the managed path and the agent's
// home. Installs the pinned version with the atomic file copy; `runner` may be null.
Installer ManagedOSQueryInstaller(std::shared_ptr<http::Client> client, logging::LoggerPtr logger,
                                  std::string osquery_path, const std::string& home,
                                  std::shared_ptr<const osquery::CommandRunner> runner);

}  // namespace kelvarin::installer

// Provisioning of the osquery shell the agent runs: Install puts the pinned release at the
// managed path unless a compatible osquery is present already; Reconcile brings an older
// managed copy of the same major version to the pinned one, with a backup and a rollback. An
// osquery anywhere but the managed path is only ever run to read its version, never replaced.
//
// Every file act goes through the footprint (footprint/footprint.hpp): the agent's folders are
// protected and cleared of what the agent did not make before anything in them is run or
// written; the archive is downloaded into the private cache folder and its digest is checked
// again on the open file the executable is then extracted from, so nobody can swap the archive
// between the check and the extraction, or the extracted executable before it is copied into
// place.
//
// An Installer lives for one operation, on one thread (the download's progress callback runs
// on the HTTP client's thread while the download lasts).
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "footprint/footprint.hpp"
#include "http/client.hpp"
#include "installer/osquery_version.hpp"
#include "installer/pins.hpp"
#include "logging/logger.hpp"
#include "osquery/command_runner.hpp"

namespace kelvarin::installer {

// An archive whose digest matched its pin.
struct VerifiedArchive {
  std::string path;
  std::string sha256;
};

struct Installer {
  std::shared_ptr<http::Client> HTTPClient;
  logging::LoggerPtr Logger;
  // The osquery the agent would run (the managed path, else the package's); Install and
  // Reconcile write only to the footprint's managed path.
  std::string OSQueryPath;
  std::string Version;                                   // empty: kPinnedVersion
  std::shared_ptr<const osquery::CommandRunner> Runner;  // null: ExecCommandRunner
  std::shared_ptr<footprint::Footprint> Footprint;       // required
  const PinTable* Pins = nullptr;                        // null: BuiltInPins()
  std::shared_ptr<const kelvarin::Clock> Clock;          // null: the system clock
  std::ostream* ProgressOutput = nullptr;                // null: standard error

  Status Install(const Context& ctx) const;
  // True when a compatible osquery is present (nothing to install).
  Result<bool> Preflight(const Context& ctx) const;
  // The archive of the pinned release in the cache folder, downloaded unless a verified copy is
  // there.
  Result<VerifiedArchive> InstallWindows(const Context& ctx) const;
  // The archive's osqueryd.exe entry as osqueryi.exe in the cache folder, after checking the
  // digest again on the open archive. A failed extraction leaves no output behind.
  Result<std::string> ExtractWindowsZip(const VerifiedArchive& archive) const;

  Status Reconcile(const Context& ctx) const;
  Status UpgradeBinary(const Context& ctx) const;
  Result<std::string> FetchOSQueryBinary(const Context& ctx) const;
  Status VerifyVersion(const Context& ctx, const std::string& path) const;

 private:
  std::string VersionOrPinned() const;
  const PinTable& PinsOrBuiltIn() const;
  const kelvarin::Clock& ClockOrSystem() const;
  std::ostream& ProgressStream() const;
  std::string ManagedPath() const { return Footprint->ManagedOSQueryPath(); }
  Status VerifyCachedArchive(const std::string& path, const AssetPin& pin) const;
  Result<VerifiedArchive> Download(const Context& ctx, const AssetPin& pin,
                                   const std::string& archive_path) const;
  Status KeepErrorAnswer(const std::string& archive_path, const std::string& body) const;
  Result<std::string> Extract(footprint::ReadableFile& archive, const std::string& output) const;
  // Moves the backup over the managed copy again; a failure is the CRITICAL record.
  void RestoreOSQuery(footprint::ExecutableSwap& swap) const;
};

// What the callers have at hand: the shared client and logger, the osquery path the service
// manager names and the agent's footprint. Installs the pinned version; `runner` may be null.
Installer ManagedOSQueryInstaller(std::shared_ptr<http::Client> client, logging::LoggerPtr logger,
                                  std::string osquery_path,
                                  std::shared_ptr<footprint::Footprint> footprint,
                                  std::shared_ptr<const osquery::CommandRunner> runner);

}  // namespace kelvarin::installer

// The local uninstall the operator runs: refuses when a package manager owns the installation
// or the service still runs (unless forced), removes the service, and, unless the state is kept
// for an upgrade, the environment file with its credentials, the agent's own osquery and the
// agent's folders, leaving what is still in use to a detached shell. Progress goes to the
// given stream, problems to the log. Built per run; one thread.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "footprint/footprint.hpp"
#include "logging/logger.hpp"
#include "osquery/command_runner.hpp"
#include "platform/elevation.hpp"
#include "service/manager.hpp"
#include "uninstall/provenance.hpp"

namespace kelvarin::uninstall {

inline constexpr ErrorKind kErrPackageManaged{"installation is managed by a package manager"};
// Set (to any value) by package removal scripts that run the uninstall themselves.
inline constexpr std::string_view kUninstallFromPackageKey = "KELVARIN_UNINSTALL_FROM_PACKAGE";

struct UninstallOptions {
  bool Force = false;               // stop a running service instead of refusing
  bool RemoveOSQuery = false;       // remove osquery even when it is not the agent's own
  bool PreserveState = false;       // remove only the service (an upgrade follows)
  bool FromPackageManager = false;  // skip the package-managed guard

  bool operator==(const UninstallOptions&) const = default;
};

struct UninstallerSetup {
  logging::LoggerPtr Logger;
  std::shared_ptr<service::Manager> ServiceManager;
  UninstallOptions Options;
  std::string InvokedName;  // named in the hint to stop the service first
  ProvenanceProbe Probe;    // empty operations: the system's
  // Every file and folder is removed through it.
  std::shared_ptr<footprint::Footprint> footprint;
  // Seams; an empty one is the system's.
  platform::ElevationProbe elevation;
  std::shared_ptr<const osquery::CommandRunner> osquery_runner;
  footprint::DetachedStarter start_shell;
  // Whose rules apply (see platform_rules.hpp); empty: this build's.
  std::string platform;
};

class Uninstaller {
 public:
  Uninstaller(UninstallerSetup setup, std::ostream& out);

  Status Uninstall();
  // The refusal of a package-managed installation (kErrPackageManaged), unless bypassed.
  Status GuardPackageManagedInstall() const;
  void RemoveEnvironmentFile();
  // Leaves the folder tree `dir` to a detached shell that removes it once this process is gone.
  Status ScheduleDirDeleteAfterExit(const std::string& dir);

 private:
  Status RemoveService();
  Status StopRunningService(const std::string& name);
  void RemoveInstalledFiles();
  void RemoveOSQueryWhenOurs();
  void RemoveAgentDataDirs();
  void RemoveOrSchedule(const std::string& dir);

  const UninstallerSetup setup_;
  std::ostream& out_;
};

}  // namespace kelvarin::uninstall

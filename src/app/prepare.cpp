/*
 * Checks for elevation, then lets the installer put osquery at the path the service manager names,
 * and prints a line on success alone.
 */
#include "app/prepare.hpp"

#include "footprint/footprint.hpp"
#include "installer/installer.hpp"

namespace kelvarin::app {

Status Prepare(const Context& ctx, State& state) {
  // Comes first, so that a refused run neither contacts the network nor starts osquery.
  if (Status admin = platform::RequireElevatedPrivileges(state.Elevation); !admin.ok())
    return admin;
  const installer::Installer osquery_installer = installer::ManagedOSQueryInstaller(
      state.HTTPClient, state.Logger, state.sm()->GetOSQueryBinaryPath(), state.Footprint(),
      state.OSQueryRunner);
  const Status installed = osquery_installer.Install(ctx);
  if (installed.ok()) {
    *state.Out << "Dependencies installed successfully.\n";
    return {};
  }
  if (Is(installed.error(), installer::kErrIncompatibleOSQueryMajor)) return installed;
  return Wrap("failed to install dependencies", installed.error());
}

}  // namespace kelvarin::app

/*
 * Builds the start-up task that reconciles the managed osquery. The task keeps its own copy of the
 * settings and its own shared pointers, so it can run after the call that made it has returned.
 * When run, it works out the layout, sets up the installer and hands it to ReconcileOSQuery, where
 * an error ends as a warning.
 */
#include "daemon/osquery_reconcile.hpp"

#include "footprint/footprint.hpp"

namespace kelvarin::daemon {

void ReconcileOSQuery(const Context& ctx, const installer::Installer& installer) {
  if (Status reconciled = installer.Reconcile(ctx); !reconciled.ok()) {
    // The warning goes through the installer's own logger, so that must be set.
    installer.Logger->Warn()
        .Err(reconciled.error())
        .Msg("osquery reconcile failed; continuing with existing version");
  }
}

BackgroundTask OSQueryReconcileTask(const OSQueryReconcileSettings& settings,
                                    const std::string& app_name,
                                    std::shared_ptr<http::Client> client, logging::LoggerPtr logger,
                                    std::shared_ptr<const Clock> clock) {
  // The paths are read when the task runs, as every start would read them.
  return BackgroundTask{"osquery reconcile", TaskStage::kReconcile,
                        [settings, app_name, client = std::move(client), logger = std::move(logger),
                         clock = std::move(clock)](const Context& ctx) {
                          auto footprint = std::make_shared<footprint::Footprint>(
                              settings.layout.value_or(service::CurrentLayout(app_name)),
                              footprint::SystemFileSystem(), logger);
                          installer::Installer installer = installer::ManagedOSQueryInstaller(
                              client, logger, settings.manager->GetOSQueryBinaryPath(),
                              std::move(footprint), settings.runner);
                          // The settings hold a bare pointer, so a table given there must outlive
                          // the task.
                          installer.Pins = settings.pins;
                          installer.Clock = clock;
                          ReconcileOSQuery(ctx, installer);
                        }};
}

}  // namespace kelvarin::daemon

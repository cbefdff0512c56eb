// The daemon's one reconciliation of the managed osquery per start: run on Start's own thread
// before scheduling (TaskStage::kReconcile), to its end. It never fails the start: an error is
// logged and the daemon goes on with the osquery that is installed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "daemon/daemon.hpp"
#include "http/client.hpp"
#include "installer/installer.hpp"
#include "logging/logger.hpp"
#include "service/layout.hpp"
#include "service/manager.hpp"

namespace kelvarin::daemon {

struct OSQueryReconcileSettings {
  std::shared_ptr<service::Manager> manager;             // names the osquery the daemon runs
  std::shared_ptr<const osquery::CommandRunner> runner;  // null: ExecCommandRunner
  const installer::PinTable* pins = nullptr;             // null: the built-in pins
  // Where the managed osquery and its download folder are; none: the installation layout's.
  std::optional<service::InstallLayout> layout;
};

// Reconciles and logs a failure as a warning.
void ReconcileOSQuery(const Context& ctx, const installer::Installer& installer);

BackgroundTask OSQueryReconcileTask(const OSQueryReconcileSettings& settings,
                                    const std::string& app_name,
                                    std::shared_ptr<http::Client> client, logging::LoggerPtr logger,
                                    std::shared_ptr<const Clock> clock);

}  // namespace kelvarin::daemon

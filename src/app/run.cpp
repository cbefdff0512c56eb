#include "app/run.hpp"

#include <chrono>
#include <iostream>

#include "app/actions.hpp"
#include "app/command_table.hpp"
#include "app/state.hpp"
#include "config/config.hpp"
#include "logging/event_log_writer.hpp"
#include "platform/interrupt.hpp"
#include "platform/local_time.hpp"
#include "service/pending_start.hpp"
#include "service/session.hpp"

namespace kelvarin::app {

namespace {

// A start the service manager asked for and that failed before the State existed: its reason goes
// to the Event Log, since the service has no console.
void ReportToEventLog(const std::string& message) {
  Result<std::shared_ptr<logging::Writer>> event_log =
      logging::OpenEventLogWriter(config::kAppName);
  if (!event_log.ok()) return;
  logging::Logger::New("info", /*no_color=*/true, {},
                       logging::LoggerOptions{.console = std::move(*event_log)})
      ->Error()
      .Msg(message);
}

int FailStart(service::ServiceSession* session, const std::string& message) {
  if (session != nullptr) {
    ReportToEventLog(message);
    session->EndStart({true, service::kExitStartFailed});
  }
  std::cout << message << "\n";
  return 1;
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  const AppInfo info = BuildAppInfo();
  // Started by the service manager: connected before anything can fail, so that the manager and
  // the Event Log learn why a start failed instead of the manager timing out.
  Result<std::unique_ptr<service::ServiceSession>> session =
      service::ConnectToServiceManager(config::kAppName);
  if (!session.ok()) {
    std::cerr << "cannot connect to the service manager: " << session.error().Message() << "\n";
    return 1;
  }
  config::BindResult bound = config::New();
  if (!bound.status.ok()) return FailStart(session->get(), bound.status.error().Message());
  const std::unique_ptr<State> state = State::New(std::move(bound.config), info);
  state->Issuers.SetAllowedIssuers(BuildTrustedIssuers());
  state->Argv0 = args.empty() ? "" : args.front();
  state->Session = session->get();
  if (state->Session != nullptr) {
    if (Status attached = state->AttachEventLog(/*keep_shipper=*/true); !attached.ok()) {
      state->Logger->Warn()
          .Err(attached.error())
          .Msg("failed to attach Windows Event Log sink; continuing with stderr");
    }
  }

  const Context root = Context::Background();
  const platform::InterruptWatch interrupts(root);
  const Status status =
      RunCommandLine(root, *state, args, ProductionHandlers(), std::cout, std::cerr);
  if (!status.ok()) {
    if (state->Session != nullptr) {
      // The text the console would have shown, and the manager hears the start failed.
      state->Logger->Error().Msg(status.error().Message());
      state->Session->EndStart({true, service::kExitStartFailed});
    }
    std::cerr << platform::LocalSlashDateTime(state->Clock->WallNow()) << " "
              << status.error().Message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kelvarin::app

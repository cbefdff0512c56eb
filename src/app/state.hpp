// The application state every command shares for the life of the process. Built once by the
// entry point and used on the main thread; the shared pieces it hands out (configuration,
// logger) are thread-safe themselves. Components keep what they were given even when the State
// later replaces its own copy.
#pragma once

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "app/app_info.hpp"
#include "backend/requester.hpp"
#include "base/clock.hpp"
#include "config/config.hpp"
#include "footprint/footprint.hpp"
#include "http/client.hpp"
#include "logging/logger.hpp"
#include "logship/shipper.hpp"
#include "osquery/command_runner.hpp"
#include "platform/elevation.hpp"
#include "service/manager.hpp"
#include "service/session.hpp"
#include "token/token.hpp"

namespace kelvarin::app {

class State {
 public:
  static std::unique_ptr<State> New(config::Config config, AppInfo info);

  // Gives the logger the level of the current configuration, in place, so that every holder
  // and every child logger follows; its destination is the console, or the Event Log once
  // attached, and the log shipper.
  void RebuildLogger();
  // Makes the Event Log the logger's destination instead of the console, for a process without
  // one (the service, its restart helper); `keep_shipper` keeps the log shipper as well. Fails,
  // changing nothing, when the event source cannot be opened.
  Status AttachEventLog(bool keep_shipper);
  // "<AppName>/<Version>".
  std::string UserAgent() const;
  // The text of a new environment file: the configuration's keys, TOKEN and the host's proxies.
  Result<std::string> ToEnvironmentString() const;
  // The service manager, created on first use from the configuration and logger of that moment.
  const std::shared_ptr<service::Manager>& sm();
  // The agent's files on this machine, for the application name of the current configuration.
  std::shared_ptr<footprint::Footprint> Footprint() const;
  // The name under which the executable was started, for operator messages.
  std::string InvokedName() const;
  // Requests to the backend over HTTPClient, timed on Clock.
  backend::Requester Backend() const { return backend::Requester(HTTPClient, Clock); }

  std::string Token;
  std::string EnrollToken;
  std::string EnvFile;
  bool Verbose = false;
  bool DryRun = false;
  // --output-dir and --keep-files of run-once; re-applied whenever a gate rebuilds the
  // configuration, so they hold whichever way the token was found.
  std::string OutputDirOption;
  bool KeepFilesOption = false;
  void ApplyCommandLineOverrides();
  logging::LoggerPtr Logger;
  // Replaced only by the gates, on the main thread before any background task; from then on
  // the one record is changed in place.
  config::ConfigPtr Config;
  std::shared_ptr<http::Client> HTTPClient;  // set by the root gate
  std::shared_ptr<kelvarin::Clock> Clock = std::make_shared<SystemClock>();
  AppInfo Info;
  // The logger's extra writer for the whole process; disabled until configured.
  const std::shared_ptr<logship::Shipper> Shipper = std::make_shared<logship::Shipper>();
  token::IssuerSet Issuers;
  // The conversation with the service manager that started this process; null otherwise.
  service::ServiceSession* Session = nullptr;
  std::string Argv0;               // the first process argument
  std::ostream* Out = &std::cout;  // where commands print their results

  // Seams for tests; empty means the real thing.
  std::function<std::shared_ptr<service::Manager>(service::Dependencies)> ManagerFactory;
  std::shared_ptr<const osquery::CommandRunner> OSQueryRunner;
  platform::ElevationProbe Elevation = platform::IsWindowsAdministrator;

  // The reload queue of one place: true when the marker went in, false when one is already
  // there. Nothing takes it out, so only the first request of a process is honoured.
  bool TryQueueReload() { return !reload_queued_.exchange(true); }

  // Only New builds a State, so every State has its logger.
  class Key {
    friend class State;
    Key() = default;
  };
  explicit State(Key) {}

 private:
  std::shared_ptr<logging::Writer> event_log_;  // the console's replacement, once attached
  bool ship_with_event_log_ = true;
  std::shared_ptr<service::Manager> sm_;
  std::atomic<bool> reload_queued_{false};
};

// The name under which the executable was started (without directory and .exe), or `fallback`.
std::string InvokedNameFrom(const std::string& first_argument, const std::string& fallback);

}  // namespace kelvarin::app

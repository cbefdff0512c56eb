// `register`: turns this machine into a managed device in one pass. Installs the pinned osquery,
// places the agent's executable at its system path (through the footprint), writes the
// environment file and creates and starts the service, reports the machine's profile to the
// backend, and runs a first collection so data arrives before the service's first schedule.
// Each step runs only when the one before it succeeded; a later failure leaves what the earlier
// steps did, and running `register` again repeats every step. Lives for one command, on one
// thread.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "footprint/footprint.hpp"
#include "http/client.hpp"
#include "logging/logger.hpp"
#include "models/records.hpp"
#include "osquery/command_runner.hpp"
#include "platform/elevation.hpp"
#include "service/manager.hpp"

namespace kelvarin::registration {

// The first collection after registration: every catalog fetched, run, written and uploaded.
using FirstCollection = std::function<Status(const Context& ctx)>;

struct Registration {
  config::ConfigPtr Config;  // the backend's base URL and the registration path
  logging::LoggerPtr Logger;
  std::shared_ptr<http::Client> HTTPClient;
  std::string Token;  // the device token
  // Null where the system has no service manager this agent can use.
  std::shared_ptr<service::Manager> ServiceManager;
  std::string OSQueryPath;         // the osquery the agent runs
  std::string EnvironmentContent;  // the whole environment file, TOKEN included
  std::shared_ptr<footprint::Footprint> Footprint;
  FirstCollection InitialQueries;
  std::shared_ptr<kelvarin::Clock> Clock;
  std::shared_ptr<const osquery::CommandRunner> OSQueryRunner;  // null: the real one
  platform::ElevationProbe Elevation = platform::IsWindowsAdministrator;
  // The running executable; platform::ExecutablePath when empty, and the first process
  // argument (`Argv0`) when that fails.
  std::function<Result<std::string>()> ExecutablePath;
  std::string Argv0;
  std::ostream* Out = nullptr;  // "Registration completed successfully"

  Status Register(const Context& ctx) const;
  Status InstallOSQuery(const Context& ctx) const;
  // The system path of the executable once it is there.
  Result<std::string> CopyBinaryToSystem() const;
  Status CreateSystemService(const std::string& executable_path) const;
  Result<models::SystemRegistrationInfo> CollectSystemInfo(const Context& ctx) const;
  Status RegisterAgent(const Context& ctx) const;
  Status ExecuteInitialQueries(const Context& ctx) const;

 private:
  std::string SourceExecutable() const;
  bool SameFile(const std::string& a, const std::string& b) const;
  Status PlaceExecutable(const std::string& source, const std::string& target,
                         const std::string& service, bool was_running) const;
};

}  // namespace kelvarin::registration

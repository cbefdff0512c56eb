// The backend's command channel: Fetch asks for the pending commands, Report sends one command's
// outcome. The daemon polls through it, and the uninstall finalizer reports through its own.
// Thread-safe: the settings are fixed at construction except the device id, which is guarded.
#pragma once

#include <mutex>
#include <string>

#include "backend/requester.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "logging/logger.hpp"
#include "models/records.hpp"

namespace kelvarin::command {

struct PollerSettings {
  std::string BaseURL;
  std::string PendingURI;  // COMMANDS_URI
  std::string ResultURI;   // COMMAND_RESULT_URI
  std::string Token;       // the device token
};

class Poller {
 public:
  // `logger` may be null: the poller then logs nothing.
  Poller(backend::Requester requester, logging::LoggerPtr logger, PollerSettings settings);

  Result<models::CommandsResponse> Fetch(const Context& ctx) const;
  Status Report(const Context& ctx, const std::string& command_id,
                const models::CommandResult& result) const;

  // Empty until the daemon has resolved the device.
  std::string DeviceID() const;
  void SetDeviceID(std::string device_id);

 private:
  backend::Target Target() const { return {settings_.BaseURL, settings_.Token}; }

  const backend::Requester requester_;
  const logging::LoggerPtr logger_;
  const PollerSettings settings_;

  mutable std::mutex mutex_;  // guards device_id_
  std::string device_id_;
};

}  // namespace kelvarin::command

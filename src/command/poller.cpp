/*
 * Runs the command exchange with the backend over HTTP: a GET whose body is parsed into the
 * pending commands, and a POST that carries one command's outcome as JSON. Both methods send
 * through the same requester with the settings fixed at construction, and both sort failures
 * alike: a transport error is wrapped, and a status outside success is logged and returned as an
 * error. The mutex covers the device id alone.
 */
#include "command/poller.hpp"

#include <utility>

#include "http/url.hpp"
#include "models/json_codec.hpp"

namespace kelvarin::command {

// A null logger is swapped for a discarding one here, which lets the other methods use logger_
// without a check.
Poller::Poller(backend::Requester requester, logging::LoggerPtr logger, PollerSettings settings)
    : requester_(std::move(requester)),
      logger_(logger ? std::move(logger) : logging::Logger::Discard()),
      settings_(std::move(settings)) {}

Result<models::CommandsResponse> Poller::Fetch(const Context& ctx) const {
  const backend::Exchange exchange =
      requester_.Send(ctx, Target(), backend::Call{"GET", settings_.PendingURI, {}, {}});
  const Result<http::Response>& response = exchange.response;
  if (!response.ok()) return Wrap("fetch commands", response.error());
  if (!response->IsSuccess()) {
    logger_->Warn()
        .Int("status_code", response->status)
        .Msg("fetch commands returned unexpected status");
    return Error("fetch commands: unexpected status " + std::to_string(response->status));
  }
  // A successful status with an unreadable body is still an error, told apart by its "decode
  // commands" prefix.
  Result<models::CommandsResponse> commands = models::ParseCommandsResponse(response->body);
  if (!commands.ok()) return Wrap("decode commands", commands.error());
  return commands;
}

// The id is escaped only in the path; error texts and log fields carry it as received.
Status Poller::Report(const Context& ctx, const std::string& command_id,
                      const models::CommandResult& result) const {
  // The id comes from the backend: one path segment, whatever it holds.
  backend::Call call{"POST",
                     settings_.ResultURI + "/" + http::EscapePathSegment(command_id) + "/result",
                     models::ToJson(result),
                     {}};
  call.json_content_type = "application/json; charset=utf-8";
  const backend::Exchange exchange = requester_.Send(ctx, Target(), std::move(call));
  const Result<http::Response>& response = exchange.response;
  if (!response.ok()) return Wrap("report command " + command_id, response.error());
  if (!response->IsSuccess()) {
    logger_->Warn()
        .Int("status_code", response->status)
        .Str("command_id", command_id)
        .Msg("report command returned unexpected status");
    return Error("report command " + command_id + ": unexpected status " +
                 std::to_string(response->status));
  }
  logger_->Debug()
      .Int("status_code", response->status)
      .Str("command_id", command_id)
      .Str("result_status", result.Status)
      .Msg("command result reported");
  return {};
}

std::string Poller::DeviceID() const {
  // The copy is made under the lock, so a concurrent SetDeviceID cannot change the string halfway.
  std::lock_guard lock(mutex_);
  return device_id_;
}

void Poller::SetDeviceID(std::string device_id) {
  std::lock_guard lock(mutex_);
  device_id_ = std::move(device_id);
}

}  // namespace kelvarin::command

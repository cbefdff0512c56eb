#include "daemon/command_loop.hpp"

#include <chrono>
#include <utility>

#include "tasks/run_every.hpp"

namespace kelvarin::daemon {

CommandPolling::CommandPolling(const command::Poller& poller, Dispatcher& dispatcher,
                               Collector& collector, Clock& clock, LoggerSource logger)
    : poller_(poller),
      dispatcher_(dispatcher),
      collector_(collector),
      clock_(clock),
      logger_(std::move(logger)) {}

void CommandPolling::Run(const Context& ctx, Clock::Duration period) {
  logger_()
      ->Info()
      .Int("interval_seconds", std::chrono::duration_cast<std::chrono::seconds>(period).count())
      .Msg("Starting command poller");
  tasks::RunEvery(ctx, clock_, period, [this, &ctx] { Poll(ctx); });
  logger_()->Info().Msg("Command poller shutting down");
}

void CommandPolling::Poll(const Context& ctx) {
  const logging::LoggerPtr logger = logger_();
  logger->Debug().Msg("polling backend for commands");
  Result<models::CommandsResponse> answer = poller_.Fetch(ctx);
  if (!answer.ok()) {
    logger->Error().Err(answer.error()).Msg("Failed to fetch commands");
    return;
  }
  logger->Debug()
      .Int("command_count", static_cast<std::int64_t>(answer->Data.size()))
      .Msg("command poll complete");
  if (answer->IngestEnabled) collector_.SetIngestEnabled(*answer->IngestEnabled);
  for (const models::Command& command : answer->Data) {
    Execute(ctx, command);
    if (command.Type == "restart") {
      logger->Info().Msg("restart scheduled; deferring remaining commands until after restart");
      return;
    }
  }
}

void CommandPolling::Execute(const Context& ctx, const models::Command& command) {
  const models::CommandResult outcome = dispatcher_.Dispatch(ctx, command.CommandID, command.Type);
  const logging::LoggerPtr logger = logger_();
  if (ctx.Done()) {
    // Left unreported: the backend still has it pending and sends it to the next instance,
    // which carries it out in full.
    logger->Info()
        .Str("command_id", command.CommandID)
        .Str("type", command.Type)
        .Msg("command cut short by the service stop; left to the next start");
    return;
  }
  auto record = outcome.Status == "failed" ? logger->Error() : logger->Info();
  record.Str("command_id", command.CommandID)
      .Str("type", command.Type)
      .Str("result_status", outcome.Status);
  if (!outcome.Error.empty()) record.Str("error", outcome.Error);
  record.Msg("command execution complete");
  if (Status reported = poller_.Report(ctx, command.CommandID, outcome); !reported.ok()) {
    logger->Error()
        .Err(reported.error())
        .Str("command_id", command.CommandID)
        .Msg("Failed to report command result");
  }
}

}  // namespace kelvarin::daemon

/*
 * Polls the backend for commands, runs them one after another and reports their outcomes, along
 * with those that an earlier restart or update left in a record. A poll settles these records
 * first, then fetches, applies the ingestion switch and passes the commands to the dispatcher.
 * Both records are kept when their report fails, and the next poll tries again. The pointers in
 * the records may be null, which turns off just the part that uses them.
 */
#include "daemon/command_loop.hpp"

#include <chrono>
#include <utility>

#include "tasks/run_every.hpp"

namespace kelvarin::daemon {

CommandPolling::CommandPolling(const command::Poller& poller, Dispatcher& dispatcher,
                               Collector& collector, Clock& clock, LoggerSource logger,
                               PollingRecords records)
    : poller_(poller),
      dispatcher_(dispatcher),
      collector_(collector),
      clock_(clock),
      logger_(std::move(logger)),
      records_(records) {}

void CommandPolling::Run(const Context& ctx, Clock::Duration period, Clock::Duration offset) {
  logger_()
      ->Info()
      .Int("interval_seconds", std::chrono::duration_cast<std::chrono::seconds>(period).count())
      .Msg("Starting command poller");
  // Settled once ahead of the loop, so an outcome left by the last instance doesn't wait for the
  // first poll.
  SettleRestart(ctx);
  SettleUpdate(ctx);
  // The callback holds ctx by reference, so it must not be called after Run has returned.
  tasks::RunEvery(
      ctx, clock_, period, [this, &ctx] { Poll(ctx); }, offset);
  logger_()->Info().Msg("Command poller shutting down");
}

void CommandPolling::Poll(const Context& ctx) {
  const logging::LoggerPtr logger = logger_();
  SettleRestart(ctx);
  SettleUpdate(ctx);
  logger->Debug().Msg("polling backend for commands");
  Result<models::CommandsResponse> answer = poller_.Fetch(ctx);
  if (!answer.ok()) {
    logger->Error().Err(answer.error()).Msg("Failed to fetch commands");
    return;
  }
  // Reached only after a successful fetch, so a failed one never counts as contact with the
  // backend.
  if (records_.health != nullptr) records_.health->BackendReached();
  logger->Debug()
      .Int("command_count", static_cast<std::int64_t>(answer->Data.size()))
      .Msg("command poll complete");
  // Tests whether the answer carries the switch, not its value: false is applied too, and an
  // absent one changes nothing. Done before the commands, so they run under the new setting.
  if (answer->IngestEnabled) collector_.SetIngestEnabled(*answer->IngestEnabled);
  for (const models::Command& command : answer->Data) {
    Execute(ctx, command);
    if (command.Type == "restart") {
      // Commands after the restart are neither run nor reported by this poll.
      logger->Info().Msg("restart scheduled; deferring remaining commands until after restart");
      return;
    }
  }
}

void CommandPolling::Execute(const Context& ctx, const models::Command& command) {
  const models::CommandResult outcome = dispatcher_.Dispatch(ctx, command.CommandID, command.Type);
  const logging::LoggerPtr logger = logger_();
  // Checked right after the dispatch, since an outcome produced during a stop may describe
  // half-done work, and reporting it would settle the command.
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
  (void)Report(ctx, command.CommandID, outcome);
}

// Tells whether the backend accepted the outcome. Execute ignores the answer, while the two
// settling methods use it to decide whether a record may go.
bool CommandPolling::Report(const Context& ctx, const std::string& command_id,
                            const models::CommandResult& outcome) {
  const Status reported = poller_.Report(ctx, command_id, outcome);
  if (!reported.ok()) {
    logger_()
        ->Error()
        .Err(reported.error())
        .Str("command_id", command_id)
        .Msg("Failed to report command result");
  }
  return reported.ok();
}

void CommandPolling::SettleRestart(const Context& ctx) {
  if (records_.restart == nullptr || !records_.restart->Unsettled()) return;
  const logging::LoggerPtr logger = logger_();
  Result<std::optional<PendingRestart>> pending = records_.restart->Read();
  if (!pending.ok()) {
    // An unreadable record has no outcome to report, so it is dropped instead of being tried at
    // each poll.
    logger->Warn().Err(pending.error()).Msg("restart record dropped");
    (void)records_.restart->Clear();
    records_.restart->Settled();
    return;
  }
  // A restart this process ordered is settled by the next instance, unless found impossible.
  if (!*pending || ((*pending)->failure.empty() && !records_.restart->LeftByEarlierInstance())) {
    records_.restart->Settled();
    return;
  }
  const PendingRestart& restart = **pending;
  // An empty failure gets this far only when an earlier instance left the record, so the fact that
  // this process runs proves the restart.
  const models::CommandResult outcome = restart.failure.empty()
                                            ? models::CommandResult{"done", "service restarted", ""}
                                            : models::CommandResult{"failed", "", restart.failure};
  auto record = restart.failure.empty() ? logger->Info() : logger->Error();
  record.Str("command_id", restart.command_id).Str("result_status", outcome.Status);
  if (!restart.failure.empty()) record.Str("error", restart.failure);
  record.Msg("restart outcome");
  // Kept until the backend has it: the next poll tries again.
  if (!Report(ctx, restart.command_id, outcome)) return;
  records_.restart->Settled();
  // Removed only after the report went through; removing it sooner could lose the outcome.
  if (Status cleared = records_.restart->Clear(); !cleared.ok()) {
    logger->Warn().Err(cleared.error()).Msg("restart record could not be removed");
  }
}

void CommandPolling::SettleUpdate(const Context& ctx) {
  // The flag keeps later polls from reading the record again once it has been dealt with.
  if (records_.update == nullptr || update_settled_) return;
  const logging::LoggerPtr logger = logger_();
  Result<std::optional<selfupdate::PendingUpdate>> update = records_.update->Read();
  if (!update.ok()) {
    logger->Warn().Err(update.error()).Msg("update record dropped");
    (void)records_.update->Clear();
    update_settled_ = true;
    return;
  }
  // One still to be proved belongs to the restart that verifies it.
  if (!*update || (*update)->failure.empty()) {
    update_settled_ = true;
    return;
  }
  const selfupdate::PendingUpdate& failed = **update;
  // Without a command id there is nobody to report to, so the rollback is only logged. With one, a
  // failed report returns before the log line, which is thus written once per instance.
  if (!failed.command_id.empty() &&
      !Report(ctx, failed.command_id, models::CommandResult{"failed", "", failed.failure})) {
    return;  // kept until the backend has it
  }
  // Also reaches the backend through the shipped logs when no command ordered the update.
  logger->Error()
      .Str("command_id", failed.command_id)
      .Str("from", failed.from_version)
      .Str("to", failed.to_version)
      .Str("error", failed.failure)
      .Msg("update rolled back");
  update_settled_ = true;
  // The flag is already set, so a failed removal doesn't make this instance report the rollback
  // twice.
  if (Status cleared = records_.update->Clear(); !cleared.ok()) {
    logger->Warn().Err(cleared.error()).Msg("update record could not be removed");
  }
}

}  // namespace kelvarin::daemon

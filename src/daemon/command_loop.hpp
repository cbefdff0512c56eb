// The daemon's command loop: every period, one poll (pollCommands) fetches the pending commands,
// applies the backend's desired ingestion state before any of them runs, dispatches each in
// order and reports its outcome. A restart ends the poll: the commands after it stay pending for
// the restarted agent. Run drives polls from one thread; the first comes one period in. A restart
// kept in the restart record is reported once settled: at Run's start (the restarted instance:
// "done", or "failed" with the reason recorded), and at a poll when this process found the
// restart impossible.
#pragma once

#include "base/clock.hpp"
#include "base/context.hpp"
#include "command/poller.hpp"
#include "daemon/collector.hpp"
#include "daemon/dispatch.hpp"
#include "daemon/restart_record.hpp"

namespace kelvarin::daemon {

class CommandPolling {
 public:
  CommandPolling(const command::Poller& poller, Dispatcher& dispatcher, Collector& collector,
                 Clock& clock, LoggerSource logger, RestartRecord* restart_record = nullptr);

  // Until ctx fires; `period` has been checked by the caller.
  void Run(const Context& ctx, Clock::Duration period);
  void Poll(const Context& ctx);

 private:
  // Dispatches, logs and reports one command.
  void Execute(const Context& ctx, const models::Command& command);
  // Reports the kept restart when it is settled: left by an earlier instance, or found
  // impossible.
  void SettleRestart(const Context& ctx);
  // Whether the backend took the outcome; a failure is logged.
  bool Report(const Context& ctx, const std::string& command_id,
              const models::CommandResult& outcome);

  const command::Poller& poller_;
  Dispatcher& dispatcher_;
  Collector& collector_;
  Clock& clock_;
  const LoggerSource logger_;
  RestartRecord* const restart_record_;
};

}  // namespace kelvarin::daemon

// The daemon's command loop: every period, one poll (pollCommands) fetches the pending commands,
// applies the backend's desired ingestion state before any of them runs, dispatches each in
// order and reports its outcome. A restart ends the poll: the commands after it stay pending for
// the restarted agent. Run drives polls from one thread; the first comes one period in. A restart
// kept in the restart record is reported once settled: at Run's start (the restarted instance:
// "done", or "failed" with the reason recorded), and at a poll when this process found the
// restart impossible. An update the restart verifier rolled back is reported the same way: at
// Run's start (and at later polls until the backend has it), as the outcome of the command that
// ordered it. A successful poll tells the health signal the backend was reached.
#pragma once

#include "base/clock.hpp"
#include "base/context.hpp"
#include "command/poller.hpp"
#include "daemon/collector.hpp"
#include "daemon/dispatch.hpp"
#include "daemon/health_signal.hpp"
#include "daemon/restart_record.hpp"
#include "selfupdate/update_record.hpp"

namespace kelvarin::daemon {

// What the loop keeps across restarts and tells of itself; a null member is not used.
struct PollingRecords {
  RestartRecord* restart = nullptr;
  selfupdate::UpdateRecord* update = nullptr;
  HealthSignal* health = nullptr;
};

class CommandPolling {
 public:
  CommandPolling(const command::Poller& poller, Dispatcher& dispatcher, Collector& collector,
                 Clock& clock, LoggerSource logger, PollingRecords records = {});

  // Until ctx fires; `period` has been checked by the caller.
  // The first poll comes `offset` plus one period in.
  void Run(const Context& ctx, Clock::Duration period,
           Clock::Duration offset = Clock::Duration::zero());
  void Poll(const Context& ctx);

 private:
  // Dispatches, logs and reports one command.
  void Execute(const Context& ctx, const models::Command& command);
  // Reports the kept restart when it is settled: left by an earlier instance, or found
  // impossible.
  void SettleRestart(const Context& ctx);
  // Reports an update that was rolled back, once.
  void SettleUpdate(const Context& ctx);
  // Whether the backend took the outcome; a failure is logged.
  bool Report(const Context& ctx, const std::string& command_id,
              const models::CommandResult& outcome);

  const command::Poller& poller_;
  Dispatcher& dispatcher_;
  Collector& collector_;
  Clock& clock_;
  const LoggerSource logger_;
  const PollingRecords records_;
  bool update_settled_ = false;
};

}  // namespace kelvarin::daemon

// Self-update as the application uses it: the `update` command, and the daemon's updater (the
// automatic schedule and the backend's `agent-update`), both over an Updater built from this
// State's configuration and the build's release source.
#pragma once

#include <memory>

#include "app/command_table.hpp"
#include "app/state.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "daemon/self_updater.hpp"
#include "selfupdate/checker.hpp"
#include "selfupdate/updater.hpp"

namespace kelvarin::app {

// `update [--check] [--force] [--no-restart]`: reports the running and the latest version and,
// unless only checking, applies a newer release (and restarts the service unless told not to).
Status UpdateCommand(const Context& ctx, State& state, const Invocation& invocation);
// The same with the updater given, for tests.
Status RunUpdate(const Context& ctx, State& state, selfupdate::Updater& updater,
                 const Invocation& invocation);

// An updater for this State; `enabled` replaces SELF_UPDATE_ENABLED (the `update` command
// always checks). `restart` (may be empty: through the service manager) restarts the service.
std::shared_ptr<selfupdate::Updater> NewUpdater(State& state, bool enabled,
                                                std::function<Status(const std::string&)> restart);

// The daemon's view of a Checker.
class DaemonSelfUpdater final : public daemon::SelfUpdater {
 public:
  explicit DaemonSelfUpdater(std::shared_ptr<selfupdate::Checker> checker)
      : checker_(std::move(checker)) {}
  void StartPeriodicCheck(const Context& ctx) override { checker_->StartPeriodicCheck(ctx); }
  Result<daemon::UpdateResult> UpdateNow(const Context& ctx, bool restart) override;

 private:
  const std::shared_ptr<selfupdate::Checker> checker_;
};

// The daemon's updater: one Updater shared by the schedule and `agent-update`; a restart after
// a scheduled update goes through the detached restart helper, since the service's own process
// ends with the stop.
std::shared_ptr<daemon::SelfUpdater> NewDaemonSelfUpdater(State& state);

}  // namespace kelvarin::app

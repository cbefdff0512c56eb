// The seam through which the daemon reaches the self-updater: periodic checks, and the update
// the `agent-update` command orders. The daemon runs without one until self-update exists in
// this build; `agent-update` then fails with "self-update not initialized".
#pragma once

#include <string>

#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvarin::daemon {

struct UpdateResult {
  bool Updated = false;       // false: already on the latest version
  std::string LatestVersion;  // the version now installed when Updated
};

// Implementations are thread-safe.
class SelfUpdater {
 public:
  virtual ~SelfUpdater() = default;
  // Runs until ctx fires.
  virtual void StartPeriodicCheck(const Context& ctx) = 0;
  // With `restart` false the executable is replaced but the service is not restarted.
  virtual Result<UpdateResult> UpdateNow(const Context& ctx, bool restart) = 0;
};

}  // namespace kelvarin::daemon

// Where the backend's commands are carried out. It holds what they change beyond collection
// (the remote-uninstall flag) and the finalizer seam; the command poll plugs in beside it as a
// background task of the device stage.
// Thread-safe: the flag is atomic and the seam is called as given.
#pragma once

#include <atomic>
#include <string>

#include "base/error.hpp"
#include "daemon/finalizer.hpp"

namespace kelvarin::daemon {

class Dispatcher {
 public:
  explicit Dispatcher(FinalizerSpawner spawn_finalizer);

  // The remote-uninstall flag: MarkUninstalling sets it and tells whether this call did.
  bool MarkUninstalling();
  void ClearUninstalling() { uninstalling_.store(false); }
  bool Uninstalling() const { return uninstalling_.load(); }
  // Launches the uninstall finalizer through the seam.
  Status SpawnFinalizer(const std::string& command_id, const std::string& device_id) const;

 private:
  const FinalizerSpawner spawn_finalizer_;
  std::atomic<bool> uninstalling_{false};
};

}  // namespace kelvarin::daemon

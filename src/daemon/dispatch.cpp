#include "daemon/dispatch.hpp"

#include <utility>

namespace kelvarin::daemon {

Dispatcher::Dispatcher(FinalizerSpawner spawn_finalizer)
    : spawn_finalizer_(spawn_finalizer ? std::move(spawn_finalizer)
                                       : FinalizerSpawner(FinalizerUnavailable)) {}

bool Dispatcher::MarkUninstalling() {
  bool expected = false;
  return uninstalling_.compare_exchange_strong(expected, true);
}

Status Dispatcher::SpawnFinalizer(const std::string& command_id,
                                  const std::string& device_id) const {
  return spawn_finalizer_(command_id, device_id);
}

}  // namespace kelvarin::daemon

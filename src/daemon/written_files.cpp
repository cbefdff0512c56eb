/*
 * Collects paths under a lock and hands the whole batch over by swapping vectors, so takers never
 * copy paths while holding it.
 */
#include "daemon/written_files.hpp"

#include <utility>

namespace kelvarin::daemon {

void WrittenFiles::Add(std::string path) {
  std::lock_guard lock(mutex_);
  paths_.push_back(std::move(path));
}

std::vector<std::string> WrittenFiles::TakeAll() {
  std::vector<std::string> taken;
  std::lock_guard lock(mutex_);
  taken.swap(paths_);
  return taken;
}

}  // namespace kelvarin::daemon

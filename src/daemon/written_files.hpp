// The registry of result files written and not yet handed to an upload: the only source of
// files for ingestion (the output directory is never scanned). Writers (the scheduler, a
// command-triggered run) and takers (periodic ingestion, run-once) share it; every access holds
// the one lock, and only for the append or the swap, so a path is handed out exactly once.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kelvarin::daemon {

class WrittenFiles {
 public:
  void Add(std::string path);
  // Every path in the order written; the registry is left empty.
  std::vector<std::string> TakeAll();

 private:
  std::mutex mutex_;  // guards paths_
  std::vector<std::string> paths_;
};

}  // namespace kelvarin::daemon

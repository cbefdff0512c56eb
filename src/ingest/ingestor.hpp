// Uploads result files to the backend, one request per file, then deletes each uploaded file
// (or keeps it), and renames a failed one with the suffix "_failed" so it is never sent again.
// A file the backend answers with 429 or 503 has not failed: it and the rest of the pass wait
// for a later pass.
// Runs on demand (PerformIngestion) and periodically as a task of the caller's task group
// (StartPeriodicIngestion); the group must stop before the Ingestor goes away. Settings are
// fixed before the task starts; the setters exist for callers that build an Ingestor and adjust
// it before use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/requester.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "logging/logger.hpp"
#include "platform/memory.hpp"
#include "tasks/task_group.hpp"

namespace kelvarin::ingest {

struct IngestorSettings {
  std::string BaseURL;
  std::string IngestURI;
  std::string Token;
  std::string UserAgent;
  bool KeepIngestedFiles = false;
};

// An upload answered 429 or 503: the backend asked for it later.
inline constexpr ErrorKind kErrBackendBusy{"the backend asked to send later"};

using PathSource = std::function<std::vector<std::string>()>;
// What became of one file of a pass: its upload is over (sent and deleted or kept, or marked
// failed), or it is still to be uploaded because the pass was cut short by its context (a
// stop) or by a backend that asked to wait: such a file is neither marked failed nor forgotten.
enum class UploadOutcome { kOver, kPending };
using UploadObserver = std::function<void(const std::string& path, UploadOutcome outcome)>;

class Ingestor {
 public:
  // `after_pass` (may be empty) is called once at the end of every pass that had files; by
  // default what the pass freed goes back to the system rather than staying resident till the
  // next one.
  Ingestor(backend::Requester requester, logging::LoggerPtr logger, IngestorSettings settings,
           Clock& clock, std::function<void()> after_pass = platform::ReturnFreeMemory);

  // Streams the file into the request body (read again from its start for a retry).
  Status SendBatchToKelvarin(const Context& ctx, const std::string& path) const;
  // Uploads and disposes of every file; failures are handled per file. Once `ctx` has fired,
  // the file in flight and those not tried yet stay as they are. `done` (may be empty) hears of
  // each path, with its outcome.
  void PerformIngestion(const Context& ctx, const std::vector<std::string>& paths,
                        const UploadObserver& done = {}) const;
  // Starts a task of `tasks` that every `period` (first `offset` plus one period from now)
  // uploads what `paths` returns, until the group stops; returns at once.
  void StartPeriodicIngestion(tasks::TaskGroup& tasks, Clock::Duration period, PathSource paths,
                              UploadObserver done = {},
                              Clock::Duration offset = Clock::Duration::zero());

  void SetBaseURL(std::string base_url);
  void SetToken(std::string token);
  void SetUserAgent(std::string user_agent);

 private:
  IngestorSettings Settings() const;
  void RunPeriodic(const Context& ctx, Clock::Duration period, Clock::Duration offset,
                   const PathSource& paths, const UploadObserver& done) const;
  void DisposeOfSuccess(const std::string& path, bool keep) const;

  const backend::Requester requester_;
  const logging::LoggerPtr logger_;
  Clock& clock_;
  const std::function<void()> after_pass_;

  mutable std::mutex mutex_;
  IngestorSettings settings_;
};

}  // namespace kelvarin::ingest

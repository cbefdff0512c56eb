// Uploads result files to the backend, one request per file, then deletes each uploaded file
// (or keeps it), and renames a failed one with the suffix "_failed" so it is never sent again.
// Runs on demand (PerformIngestion) and on its own ticker task (StartPeriodicIngestion), which
// the Ingestor owns: destroying the Ingestor cancels and joins it. Settings are fixed before the
// task starts; the setters exist for callers that build an Ingestor and adjust it before use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "logging/logger.hpp"

namespace kelvarin::ingest {

struct IngestorSettings {
  std::string BaseURL;
  std::string IngestURI;
  std::string Token;
  std::string UserAgent;
  bool KeepIngestedFiles = false;
};

using PathSource = std::function<std::vector<std::string>()>;

class Ingestor {
 public:
  Ingestor(std::shared_ptr<const http::Client> client, logging::LoggerPtr logger,
           IngestorSettings settings, Clock& clock);
  ~Ingestor();
  Ingestor(const Ingestor&) = delete;
  Ingestor& operator=(const Ingestor&) = delete;

  Status SendBatchToKelvarin(const Context& ctx, const std::string& path) const;
  // Uploads and disposes of every file; failures are handled per file.
  void PerformIngestion(const Context& ctx, const std::vector<std::string>& paths) const;
  // Starts a task that every `period` (first one period from now) uploads what `paths`
  // returns, until ctx fires or the ingestor goes away; returns at once.
  void StartPeriodicIngestion(const Context& ctx, Clock::Duration period, PathSource paths);
  // Waits for the periodic tasks to end (after their contexts fired).
  void Join();

  void SetBaseURL(std::string base_url);
  void SetToken(std::string token);
  void SetUserAgent(std::string user_agent);

 private:
  IngestorSettings Settings() const;
  void RunPeriodic(const Context& ctx, Clock::Duration period, const PathSource& paths) const;
  void DisposeOfSuccess(const std::string& path, bool keep) const;

  const std::shared_ptr<const http::Client> client_;
  const logging::LoggerPtr logger_;
  Clock& clock_;

  mutable std::mutex mutex_;
  IngestorSettings settings_;

  // Each task's context is a child of the caller's, cancelled when the ingestor goes away.
  struct PeriodicTask {
    Context context;
    std::thread thread;
  };
  std::mutex tasks_mutex_;
  std::vector<PeriodicTask> tasks_;
};

}  // namespace kelvarin::ingest

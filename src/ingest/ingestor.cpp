#include "ingest/ingestor.hpp"

#include <exception>

#include "base/clock.hpp"
#include "base/path.hpp"
#include "base/progress_bar.hpp"
#include "http/file_body.hpp"
#include "ingest/batch_id.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "tasks/run_every.hpp"

namespace kelvarin::ingest {

Ingestor::Ingestor(backend::Requester requester, logging::LoggerPtr logger,
                   IngestorSettings settings, Clock& clock, std::function<void()> after_pass)
    : requester_(std::move(requester)),
      logger_(std::move(logger)),
      clock_(clock),
      after_pass_(std::move(after_pass)),
      settings_(std::move(settings)) {}

IngestorSettings Ingestor::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

Status Ingestor::SendBatchToKelvarin(const Context& ctx, const std::string& path) const {
  Result<std::shared_ptr<const http::BodySource>> body = http::FileBody(path);
  if (!body.ok()) return body.error();
  if ((*body)->Size() == 0) {
    logger_->Warn().Str("filepath", path).Msg("skipping empty batch file, nothing to ingest");
    return {};
  }
  Result<std::string> batch_id = BatchId(PathToUtf8(PathFromUtf8(path).filename()), **body);
  if (!batch_id.ok()) return batch_id.error();
  const IngestorSettings settings = Settings();
  const auto size = static_cast<std::int64_t>((*body)->Size());
  const backend::Exchange exchange = requester_.Send(
      ctx, backend::Target{settings.BaseURL, settings.Token},
      backend::Call{"POST",
                    settings.IngestURI,
                    std::nullopt,
                    {{"User-Agent", settings.UserAgent}, {std::string(kBatchIdHeader), *batch_id}},
                    std::move(*body)});
  const Result<http::Response>& response = exchange.response;
  const std::string& url = exchange.url;
  const std::int64_t latency_ms = exchange.latency_ms;
  if (!response.ok()) {
    logger_->Error()
        .Err(response.error())
        .Str("filepath", path)
        .Str("url", url)
        .Int("latency_ms", latency_ms)
        .Msg("Failed to send file to API");
    return response.error();
  }
  if (!response->IsSuccess()) {
    logger_->Error()
        .Int("status_code", response->status)
        .Str("filepath", path)
        .Str("url", url)
        .Int("latency_ms", latency_ms)
        .Str("response_body", response->body)
        .Msg("Failed to send file to API");
    std::string message =
        "failed to send the file to the api: " + http::StatusText(response->status) +
        ", response: " + response->body;
    if (backend::AsksToWait(response->status)) return Error(std::move(message), kErrBackendBusy);
    return Error(std::move(message));
  }
  logger_->Info()
      .Str("filepath", path)
      .Int("status_code", response->status)
      .Str("bytes_sent", FormatBytes(size))
      .Int("latency_ms", latency_ms)
      .Str("remote", settings.BaseURL)
      .Msg("Successfully sent file to API");
  return {};
}

void Ingestor::DisposeOfSuccess(const std::string& path, bool keep) const {
  if (keep) {
    logger_->Debug()
        .Str("filepath", path)
        .Msg("file successfully sent to api. keeping file as requested...");
    return;
  }
  logger_->Debug().Str("filepath", path).Msg("file successfully sent to api. deleting file...");
  if (Status removed = platform::RemoveFile(path); !removed.ok()) {
    logger_->Error().Err(removed.error()).Msg("failed removing successful file");
  }
}

void Ingestor::PerformIngestion(const Context& ctx, const std::vector<std::string>& paths,
                                const UploadObserver& done) const {
  if (paths.empty()) {
    logger_->Debug().Msg("no batch files to ingest");
    return;
  }
  const bool keep = Settings().KeepIngestedFiles;
  const Clock::TimePoint start = clock_.Now();
  std::int64_t ok = 0;
  std::int64_t failed = 0;
  std::int64_t bytes = 0;
  std::int64_t pending = 0;
  const auto tell = [&done](const std::string& path, UploadOutcome outcome) {
    if (done) done(path, outcome);
  };
  bool backend_busy = false;
  for (const std::string& path : paths) {
    if (ctx.Done() || backend_busy) {
      ++pending;
      tell(path, UploadOutcome::kPending);
      continue;
    }
    if (Result<platform::FileInfo> info = platform::Stat(path); info.ok()) {
      bytes += static_cast<std::int64_t>(info->size);
    }
    const Status sent = SendBatchToKelvarin(ctx, path);
    backend_busy = !sent.ok() && Is(sent.error(), kErrBackendBusy);
    if (!sent.ok() && (ctx.Done() || backend_busy)) {
      // Cut off by a stop or put off by the backend, not refused: a later pass sends it.
      ++pending;
      tell(path, UploadOutcome::kPending);
      continue;
    }
    if (sent.ok()) {
      ++ok;
      DisposeOfSuccess(path, keep);
    } else if (Is(sent.error(), platform::kErrUntrusted)) {
      // Not the agent's file: neither sent nor renamed, and not offered again.
      logger_->Error()
          .Err(sent.error())
          .Str("filepath", path)
          .Msg("not uploading a file the agent did not write");
      ++failed;
    } else {
      if (Status renamed = platform::RenameReplacing(path, path + "_failed"); !renamed.ok()) {
        logger_->Error().Err(renamed.error()).Msg("failed moving failed file");
      }
      ++failed;
    }
    tell(path, UploadOutcome::kOver);
  }
  if (pending > 0) {
    logger_->Info()
        .Int("files_pending", pending)
        .Msg(backend_busy ? "the backend asked to wait; the files left are sent later"
                          : "ingestion cut short; the files left are sent later");
  }
  auto summary = failed > 0 ? logger_->Warn() : logger_->Info();
  summary.Int("files_total", static_cast<std::int64_t>(paths.size()))
      .Int("files_ok", ok)
      .Int("files_failed", failed)
      .Str("bytes_total", FormatBytes(bytes))
      .Int("latency_ms", MillisecondsBetween(start, clock_.Now()))
      .Msg("ingestion batch complete");
  if (after_pass_) after_pass_();
}

void Ingestor::StartPeriodicIngestion(tasks::TaskGroup& tasks, Clock::Duration period,
                                      PathSource paths, UploadObserver done,
                                      Clock::Duration offset) {
  tasks.Spawn("ingestion",
              [this, period, offset, paths = std::move(paths), done = std::move(done)](
                  const Context& ctx) { RunPeriodic(ctx, period, offset, paths, done); });
}

void Ingestor::RunPeriodic(const Context& ctx, Clock::Duration period, Clock::Duration offset,
                           const PathSource& paths, const UploadObserver& done) const {
  // A fault that escapes a pass ends periodic ingestion; the rest of the daemon runs on.
  try {
    tasks::RunEvery(
        ctx, clock_, period,
        [&] {
          logger_->Debug().Msg("[ticker] sending batch json files to api");
          PerformIngestion(ctx, paths(), done);
        },
        offset);
    logger_->Debug().Msg("shutdown signal received. closing ingestor...");
  } catch (const std::exception& fault) {
    logger_->Error().Msg(std::string("crashed during ingestion: ") + fault.what());
  } catch (...) {
    logger_->Error().Msg("crashed during ingestion: unknown fault");
  }
}

void Ingestor::SetBaseURL(std::string base_url) {
  std::lock_guard lock(mutex_);
  settings_.BaseURL = std::move(base_url);
}

void Ingestor::SetToken(std::string token) {
  std::lock_guard lock(mutex_);
  settings_.Token = std::move(token);
}

void Ingestor::SetUserAgent(std::string user_agent) {
  std::lock_guard lock(mutex_);
  settings_.UserAgent = std::move(user_agent);
}

}  // namespace kelvarin::ingest

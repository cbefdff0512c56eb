#include "daemon/daemon.hpp"

#include <utility>

#include "daemon/osquery_catalog_executor.hpp"
#include "platform/random.hpp"

namespace kelvarin::daemon {

namespace {

std::string MintBootIDOrEmpty(const RandomSource& random, const logging::Logger& logger) {
  Result<std::string> boot_id =
      MintBootID(random ? random : RandomSource(platform::SecureRandomBytes));
  if (boot_id.ok()) return std::move(*boot_id);
  logger.Warn()
      .Err(boot_id.error())
      .Msg("failed to mint boot-id; restart/update completion will rely on the backend reaper");
  return "";
}

std::shared_ptr<const CatalogExecutor> DefaultExecutor(const Seams& seams,
                                                       service::Manager& manager,
                                                       logging::LoggerPtr logger) {
  if (seams.executor) return seams.executor;
  return std::make_shared<OSQueryCatalogExecutor>(
      osquery::Executor{manager.GetOSQueryBinaryPath(), std::move(logger), seams.osquery_runner});
}

}  // namespace

std::unique_ptr<Daemon> Daemon::New(Dependencies dependencies, Seams seams) {
  std::string boot_id = MintBootIDOrEmpty(seams.random, *dependencies.Logger);
  auto daemon = std::make_unique<Daemon>(Key{}, std::move(dependencies), std::move(seams),
                                         std::move(boot_id));
  daemon->Logger()
      ->Info()
      .Str("collector_version", daemon->agent_version_)
      .Msg("kelvarin collector initialized successfully.");
  return daemon;
}

Daemon::Daemon(Key, Dependencies dependencies, Seams seams, std::string boot_id)
    : config_(std::move(dependencies.Config)),
      client_(std::move(dependencies.HTTPClient)),
      token_(std::move(dependencies.Token)),
      manager_(std::move(dependencies.ServiceManager)),
      agent_version_(std::move(dependencies.AgentVersion)),
      boot_id_(std::move(boot_id)),
      clock_(seams.clock ? std::move(seams.clock) : std::make_shared<SystemClock>()),
      spawn_finalizer_(seams.spawn_finalizer ? std::move(seams.spawn_finalizer)
                                             : FinalizerSpawner(FinalizerUnavailable)),
      logger_(dependencies.Logger->With(
          logging::FieldList().Str("boot_id", boot_id_).Str("agent_version", agent_version_))) {
  const config::Config settings = config_->Snapshot();
  fetcher_ = std::make_unique<catalog::Fetcher>(client_, logger_, settings.KelvarinAPIBaseUrl,
                                                settings.CatalogsURI, token_);
  ingestor_ = std::make_unique<ingest::Ingestor>(
      client_, logger_,
      ingest::IngestorSettings{settings.KelvarinAPIBaseUrl, settings.IngestURI, token_,
                               settings.AppName + "/v1", settings.KeepIngestedFiles},
      *clock_);
  executor_ = DefaultExecutor(seams, *manager_, logger_);
  client_->SetCommonHeader("X-Agent-Boot-Id", boot_id_);
}

// The ingestor cancels and joins its own task; Start has stopped every other one.
Daemon::~Daemon() = default;

void Daemon::SetUserAgent(std::string user_agent) {
  ingestor_->SetUserAgent(std::move(user_agent));
}

void Daemon::AddBackgroundTask(BackgroundTask task) {
  std::lock_guard lock(tasks_mutex_);
  tasks_.push_back(std::move(task));
}

std::vector<BackgroundTask> Daemon::tasksOf(TaskStage stage) const {
  std::vector<BackgroundTask> selected;
  std::lock_guard lock(tasks_mutex_);
  for (const BackgroundTask& task : tasks_) {
    if (task.Stage == stage) selected.push_back(task);
  }
  return selected;
}

void Daemon::AddWrittenFile(std::string path) { written_files_.Add(std::move(path)); }

std::vector<std::string> Daemon::GetAndClearWrittenFiles() { return written_files_.TakeAll(); }

std::vector<std::string> Daemon::ingestableFiles() {
  if (!ingestEnabled()) return {};
  return GetAndClearWrittenFiles();
}

void Daemon::setIngestEnabled(bool enabled) {
  if (ingest_enabled_.exchange(enabled) == enabled) return;
  Logger()->Info().Bool("ingest_enabled", enabled).Msg("Applied ingestion desired state");
}

bool Daemon::markUninstalling() {
  bool expected = false;
  return uninstalling_.compare_exchange_strong(expected, true);
}

Status Daemon::spawnFinalizer(const std::string& command_id, const std::string& device_id) const {
  return spawn_finalizer_(command_id, device_id);
}

std::string Daemon::DeviceID() const {
  std::lock_guard lock(identity_mutex_);
  return device_id_;
}

logging::LoggerPtr Daemon::Logger() const {
  std::lock_guard lock(identity_mutex_);
  return logger_;
}

}  // namespace kelvarin::daemon

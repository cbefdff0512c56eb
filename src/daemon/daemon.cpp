/*
 * Assembles a daemon from its dependencies and from seams, using the production part wherever an
 * optional seam is empty. New mints a boot id, constructs the daemon and then registers the
 * osquery reconcile task, which needs the finished object. The constructor passes one requester to
 * everything that talks to the backend and one home directory to the records kept on disk, so
 * requests share their pacing and records share a place. Background tasks gather in a list under
 * its own mutex and are picked by stage. A second mutex guards the device id and the logger.
 */
#include "daemon/daemon.hpp"

#include <algorithm>
#include <utility>

#include "backend/requester.hpp"
#include "daemon/osquery_catalog_executor.hpp"
#include "daemon/osquery_reconcile.hpp"
#include "daemon/splay.hpp"
#include "footprint/file_system.hpp"
#include "platform/random.hpp"
#include "token/token.hpp"

namespace kelvarin::daemon {

namespace {

// A missing boot id does not stop the daemon: the failure is logged as a warning and an empty id
// is used from then on. An empty random seam means the platform's secure source.
std::string MintBootIDOrEmpty(const RandomSource& random, const logging::Logger& logger) {
  Result<std::string> boot_id =
      MintBootID(random ? random : RandomSource(platform::SecureRandomBytes));
  if (boot_id.ok()) return std::move(*boot_id);
  logger.Warn()
      .Err(boot_id.error())
      .Msg("failed to mint boot-id; restart/update completion will rely on the backend reaper");
  return "";
}

// Zero or a negative setting leaves that limit at its default. The cast comes before the
// multiplication so that it is done in 64 bits: 4096 MB is 4294967296 bytes, one more than 32 bits
// can hold.
platform::ProcessLimits QueryLimits(const config::Config& settings) {
  platform::ProcessLimits limits;
  if (settings.QueryMemoryLimitMB > 0) {
    limits.memory_bytes = static_cast<std::uint64_t>(settings.QueryMemoryLimitMB) * 1024 * 1024;
  }
  if (settings.QueryCpuLimitSeconds > 0) {
    limits.cpu_time = std::chrono::seconds(settings.QueryCpuLimitSeconds);
  }
  return limits;
}

std::shared_ptr<const CatalogExecutor> DefaultExecutor(const Seams& seams,
                                                       const config::Config& settings,
                                                       service::Manager& manager,
                                                       logging::LoggerPtr logger,
                                                       std::shared_ptr<const Clock> clock) {
  // An injected executor is used as it is; neither the limits nor the timeout from the settings
  // reach it.
  if (seams.executor) return seams.executor;
  osquery::Executor executor{manager.GetOSQueryBinaryPath(), std::move(logger),
                             seams.osquery_runner, std::move(clock)};
  // The process limits belong to the default runner, so an injected one runs without them. They
  // come from the settings snapshot passed in and are fixed here for the life of the runner.
  if (!executor.Runner) {
    executor.Runner = std::make_shared<osquery::ExecCommandRunner>(QueryLimits(settings));
  }
  // A negative timeout is raised to zero.
  executor.QueryTimeout =
      std::chrono::seconds(std::max<std::int64_t>(0, settings.QueryTimeoutSeconds));
  executor.Quarantine = std::make_shared<osquery::QueryQuarantine>();
  return std::make_shared<OSQueryCatalogExecutor>(std::move(executor));
}

// Keyed by the device the token was issued to, or by the token itself when it names none.
std::function<Clock::Duration(Clock::Duration)> DeviceSplay(const std::string& token) {
  std::string key = token::SubjectOfJWT(token);
  if (key.empty()) key = token;
  // The key is moved into the function, which therefore does not depend on the token string passed
  // in.
  return [key = std::move(key)](Clock::Duration period) { return Splay(key, period); };
}

// Lets the constructor's initializer list set one field of the options while passing them on.
backend::PacingOptions PacingLoggedTo(backend::PacingOptions options, logging::LoggerPtr logger) {
  options.logger = std::move(logger);
  return options;
}

}  // namespace

std::unique_ptr<Daemon> Daemon::New(Dependencies dependencies, Seams seams) {
  // Minted first, while the dependencies still hold their logger: the next statements move them
  // away.
  std::string boot_id = MintBootIDOrEmpty(seams.random, *dependencies.Logger);
  // Copies what the reconcile task needs before the seams are moved into the daemon.
  const OSQueryReconcileSettings reconcile{dependencies.ServiceManager, seams.osquery_runner,
                                           seams.osquery_pins, seams.layout};
  auto daemon = std::make_unique<Daemon>(Key{}, std::move(dependencies), std::move(seams),
                                         std::move(boot_id));
  daemon->AddBackgroundTask(OSQueryReconcileTask(reconcile, daemon->config_->Snapshot().AppName,
                                                 daemon->client_, daemon->Logger(),
                                                 daemon->clock_));
  daemon->Logger()
      ->Info()
      .Str("collector_version", daemon->agent_version_)
      .Msg("kelvarin collector initialized successfully.");
  return daemon;
}

// Members are initialized in the order the class declares them, not the order written here. The
// logger reads the boot id and version, and the requester reads client, clock and logger, so those
// must be declared earlier. The token is copied rather than moved because the body still hands it
// to other parts.
Daemon::Daemon(Key, Dependencies dependencies, Seams seams, std::string boot_id)
    : config_(std::move(dependencies.Config)),
      client_(std::move(dependencies.HTTPClient)),
      token_(dependencies.Token),
      agent_version_(std::move(dependencies.AgentVersion)),
      boot_id_(std::move(boot_id)),
      clock_(seams.clock ? std::move(seams.clock) : std::make_shared<SystemClock>()),
      logger_(dependencies.Logger->With(
          logging::FieldList().Str("boot_id", boot_id_).Str("agent_version", agent_version_))),
      requester_(client_, clock_, PacingLoggedTo(std::move(seams.pacing), logger_)) {
  // One snapshot serves the whole construction, so all parts see the same settings.
  const config::Config settings = config_->Snapshot();
  auto fetcher = std::make_unique<catalog::Fetcher>(
      requester_, logger_, settings.KelvarinAPIBaseUrl, settings.CatalogsURI, dependencies.Token);
  auto ingestor = std::make_unique<ingest::Ingestor>(
      requester_, logger_,
      ingest::IngestorSettings{settings.KelvarinAPIBaseUrl, settings.IngestURI, dependencies.Token,
                               settings.AppName + "/v1", settings.KeepIngestedFiles},
      *clock_);
  // The collector gets a function that asks for the logger, not the logger itself, so each call
  // reads the current one under the identity mutex.
  collector_ = std::make_unique<Collector>(
      config_, std::move(fetcher), std::move(ingestor),
      DefaultExecutor(seams, settings, *dependencies.ServiceManager, logger_, clock_), *clock_,
      [this] { return Logger(); });
  // Set on the shared client, so it applies to whatever is sent through that client and not only
  // to this requester.
  client_->SetCommonHeader("X-Agent-Boot-Id", boot_id_);
  poller_ = std::make_unique<command::Poller>(
      requester_, logger_,
      command::PollerSettings{settings.KelvarinAPIBaseUrl, settings.CommandsURI,
                              settings.CommandResultURI, dependencies.Token});
  const std::shared_ptr<service::Manager> manager = dependencies.ServiceManager;
  // The default captures the manager by value, which keeps it alive after the dependencies are
  // gone.
  ServiceRestarter restart_service = seams.restart_service ? std::move(seams.restart_service)
                                                           : [manager](const std::string& name) {
                                                               return manager->RestartService(name);
                                                             };
  const auto home = std::make_shared<footprint::Footprint>(
      seams.layout.value_or(service::CurrentLayout(settings.AppName)),
      footprint::SystemFileSystem(), logger_);
  restart_record_ = std::make_shared<RestartRecord>(home);
  update_record_ = std::make_shared<selfupdate::UpdateRecord>(home);
  schedule_ = std::make_shared<const ScheduleStore>(home);
  splay_ = seams.splay ? std::move(seams.splay) : DeviceSplay(token_);
  health_ = std::make_unique<HealthSignal>(home, selfupdate::HealthMark{agent_version_, boot_id_},
                                           [this] { return Logger(); });
  // If the restart proves impossible, the reason goes into the restart record, from which a later
  // poll reports it. The callback shares ownership of the record.
  restart_ = std::make_unique<RestartScheduler>(
      *clock_, manager->GetServiceName(), std::move(restart_service), [this] { return Logger(); },
      [record = restart_record_](const Error& reason) {
        (void)record->NoteFailure(reason.Message());
      });
  // Comes after the collector and the restart scheduler because both are dereferenced here. The
  // device id is asked for through a function, as the poller may not know it yet.
  dispatcher_ = std::make_unique<Dispatcher>(DispatchTargets{
      *collector_, *restart_, restart_record_, [this] { return poller_->DeviceID(); },
      std::move(seams.updater), update_record_, std::move(seams.spawn_finalizer),
      [this] { return Logger(); }});
  AddMaintenanceTasks();
}

// Start has stopped every task before it returned.
Daemon::~Daemon() = default;

void Daemon::AddBackgroundTask(BackgroundTask task) {
  std::lock_guard lock(tasks_mutex_);
  tasks_.push_back(std::move(task));
}

// Returns copies in the order the tasks were added, so the caller can run them without holding the
// mutex.
std::vector<BackgroundTask> Daemon::TasksOf(TaskStage stage) const {
  std::vector<BackgroundTask> selected;
  std::lock_guard lock(tasks_mutex_);
  for (const BackgroundTask& task : tasks_) {
    if (task.Stage == stage) selected.push_back(task);
  }
  return selected;
}

std::string Daemon::DeviceID() const {
  std::lock_guard lock(identity_mutex_);
  return device_id_;
}

// Returns a shared pointer by value, so the caller's logger stays valid even if the member is
// replaced meanwhile.
logging::LoggerPtr Daemon::Logger() const {
  std::lock_guard lock(identity_mutex_);
  return logger_;
}

}  // namespace kelvarin::daemon

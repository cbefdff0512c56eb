/*
 * Plays the service manager for the tests: connections and service handles are thin objects that
 * refer back to one FakeServiceSystem, where all state, the script and the call record live.
 * Connect hands out a connection, and its Open or Create hands out a service handle, which finds
 * its entry by name on each use. Stop and start requests only note a target state; later state
 * queries bring it about. Deletion likewise only marks the entry, and a later Open removes it.
 * Handles write to the record when destroyed, so the system must outlive them.
 */
#include <algorithm>

#include "service/fake_service_system_test.hpp"

namespace kelvarin::service::testing {

namespace {

// Shared by both ways a service can be missing, never there or just dropped, because the tests
// compare this text.
Error NoSuchService() {
  return Error("The specified service does not exist as an installed service.");
}

class Service final : public ScmService {
 public:
  Service(FakeServiceSystem& system, std::string name) : system_(system), name_(std::move(name)) {}
  ~Service() override { system_.calls.push_back("Close " + name_); }

  Result<ServiceState> QueryState() override {
    system_.calls.push_back("Query " + name_);
    FakeService& service = Get();
    // With queries_before_change = 2, two queries count 2 down to 0 and still return the old
    // state; the third switches and returns the new one. A count of -1 meets neither branch, so
    // the change never comes.
    if (service.pending_target) {
      if (service.pending_queries == 0) {
        service.state = *service.pending_target;
        service.pending_target.reset();
      } else if (service.pending_queries > 0) {
        --service.pending_queries;
      }
    }
    return service.state;
  }

  Result<StoredServiceConfig> QueryConfig() override {
    if (!system_.script.query_config.ok()) return system_.script.query_config.error();
    return Get().config;
  }

  Status Start() override {
    system_.calls.push_back("Start " + name_);
    // A locked answer leaves no pending target, so the service does not begin to start until the
    // scripted answers are used up.
    if (system_.script.locked_start_answers > 0) {
      --system_.script.locked_start_answers;
      return Error("locked", kErrServiceDatabaseLocked);
    }
    Request(ServiceState::kRunning);
    return {};
  }

  Status SendStop() override {
    system_.calls.push_back("Stop " + name_);
    if (!system_.script.stop_request.ok()) return system_.script.stop_request;
    Request(ServiceState::kStopped);
    return {};
  }

  Status Delete() override {
    system_.calls.push_back("Delete " + name_);
    Get().marked_for_deletion = true;
    return {};
  }

  Status SetDescription(std::string_view description) override {
    Get().config.description = description;
    return {};
  }

  Status SetDelayedAutoStart(bool delayed) override {
    if (!system_.script.delayed_auto_start.ok()) return system_.script.delayed_auto_start;
    Get().delayed_auto_start = delayed;
    return {};
  }

  Status SetRecovery(const RecoveryPolicy& policy) override {
    if (!system_.script.recovery.ok()) return system_.script.recovery;
    Get().recovery = policy;
    return {};
  }

 private:
  // Throws std::out_of_range once the entry is erased, so a handle left over from a dropped
  // service fails loudly.
  FakeService& Get() { return system_.services.at(name_); }

  // Copies the delay for each request, so queries_before_change applies afresh to every start and
  // stop. The state itself stays as it was until someone queries it.
  void Request(ServiceState target) {
    FakeService& service = Get();
    service.pending_target = target;
    service.pending_queries = service.queries_before_change;
  }

  FakeServiceSystem& system_;
  const std::string name_;
};

class Connection final : public ScmConnection {
 public:
  explicit Connection(FakeServiceSystem& system) : system_(system) {}
  ~Connection() override { system_.calls.push_back("Disconnect"); }

  Result<std::unique_ptr<ScmService>> Open(std::string_view name) override {
    system_.calls.push_back("Open " + std::string(name));
    const auto found = system_.services.find(std::string(name));
    if (found == system_.services.end()) return NoSuchService();
    FakeService& service = found->second;
    if (service.marked_for_deletion) {
      if (service.opens_before_gone == 0) {
        // Ends the lifetime of `service` too, so nothing may touch it after this line.
        system_.services.erase(found);
        return NoSuchService();
      }
      // A count of 3 lets three opens succeed and reaches 0, and the next open drops the entry. A
      // negative count is left alone and never runs out.
      if (service.opens_before_gone > 0) --service.opens_before_gone;
    }
    return std::unique_ptr<ScmService>(std::make_unique<Service>(system_, std::string(name)));
  }

  Result<std::unique_ptr<ScmService>> Create(const ServiceDefinition& definition) override {
    system_.calls.push_back("Create " + definition.name);
    // A service marked for deletion still counts as existing until an Open has dropped it, so
    // creating too early fails.
    if (system_.services.contains(definition.name))
      return Error("The specified service already exists.");
    FakeService service;
    service.config.binary_path = definition.command_line;
    service.config.display_name = definition.display_name;
    service.config.start_type = 2;
    service.dependencies = definition.dependencies;
    system_.services[definition.name] = service;
    return std::unique_ptr<ScmService>(std::make_unique<Service>(system_, definition.name));
  }

 private:
  FakeServiceSystem& system_;
};

}  // namespace

Result<std::unique_ptr<ScmConnection>> FakeServiceSystem::Connect() {
  // Recorded before the scripted answer, so refused connections are counted as well.
  calls.push_back("Connect");
  if (!script.connect.ok()) return script.connect.error();
  return std::unique_ptr<ScmConnection>(std::make_unique<Connection>(*this));
}

Status FakeServiceSystem::AddEventLogSource(std::string_view name) {
  // Depends on the script alone, not on what event_sources already holds.
  if (script.event_source_exists) return Error(std::string(name) + " registry key already exists");
  event_sources.emplace_back(name);
  return {};
}

Status FakeServiceSystem::RemoveEventLogSource(std::string_view name) {
  const auto found = std::find(event_sources.begin(), event_sources.end(), name);
  if (found == event_sources.end()) return Error("The system cannot find the file specified.");
  event_sources.erase(found);
  return {};
}

int FakeServiceSystem::CountCalls(std::string_view prefix) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call.starts_with(prefix);
  }));
}

}  // namespace kelvarin::service::testing

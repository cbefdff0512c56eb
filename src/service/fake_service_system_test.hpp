// A service manager in memory for the service operations' tests: services with a state, calls
// answered as scripted, every call recorded ("Open svc", "Close svc", ...) so handle order can be
// checked. Its state changes only through the calls the code under test makes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/scm.hpp"

namespace kelvarin::service::testing {

struct FakeService {
  ServiceState state = ServiceState::kStopped;
  StoredServiceConfig config;
  std::vector<std::string> dependencies;
  RecoveryPolicy recovery;
  bool delayed_auto_start = false;
  // How many state queries after a stop or start request still show the old state; -1: forever.
  int queries_before_change = 0;
  // A deleted service lingers (still opens) until it has been opened this many more times; -1:
  // forever, as when another program holds it open.
  int opens_before_gone = 0;
  bool marked_for_deletion = false;
  int pending_queries = 0;
  std::optional<ServiceState> pending_target;
};

struct FakeScmScript {
  Status connect;
  Status stop_request;
  Status delayed_auto_start;
  Status recovery;
  Status query_config;
  int locked_start_answers = 0;  // starts answered "database locked" before one succeeds
  bool event_source_exists = false;
};

class FakeServiceSystem final : public ServiceSystem {
 public:
  std::map<std::string, FakeService> services;
  FakeScmScript script;
  std::vector<std::string> calls;
  std::vector<std::string> event_sources;

  Result<std::unique_ptr<ScmConnection>> Connect() override;
  Status AddEventLogSource(std::string_view name) override;
  Status RemoveEventLogSource(std::string_view name) override;

  // Calls whose text starts with `prefix`.
  int CountCalls(std::string_view prefix) const;
};

}  // namespace kelvarin::service::testing

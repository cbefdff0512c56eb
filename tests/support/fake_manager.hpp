// A service Manager for tests: fixed paths, no system service, and a record of every service
// operation asked of it (each answered with the scripted status). Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/manager.hpp"

namespace kelvarin::testing {

class FakeManager final : public service::Manager {
 public:
  struct Paths {
    std::string osquery = "/opt/kelvarin/osqueryi";
    std::string system_binary = "/opt/kelvarin/kelvarin-collector";
    std::string service_file = "/opt/kelvarin/kelvarin-collector.service";
    std::string environment_file = "/opt/kelvarin/collector.env";
    std::string service_name = "kelvarin-collector";
  };

  FakeManager() = default;
  explicit FakeManager(Paths paths) : paths_(std::move(paths)) {}

  // Operations asked of the manager, as "Operation name-or-argument", in order.
  std::vector<std::string> Operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
  }
  // The answer of every later operation that returns a status.
  void AnswerOperations(Status status) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(status);
  }

  // The answer of later calls of one operation ("StartService"), before the common answer.
  void AnswerOperation(std::string operation, Status status) {
    std::lock_guard lock(mutex_);
    answers_by_operation_.insert_or_assign(std::move(operation), std::move(status));
  }

  // The service this manager reports: absent unless set.
  // Called after each operation is recorded, outside the lock: a test plays the service's part
  // there (a restarted daemon writing its files, a service that stops at once).
  void OnOperation(std::function<void(const std::string& operation)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  void SetService(bool installed, bool running, std::string details = {}) {
    std::lock_guard lock(mutex_);
    installed_ = installed;
    running_ = running;
    details_ = std::move(details);
  }

  Status CreateService(const std::string& executable_path) override {
    return Record("CreateService " + executable_path);
  }
  Result<std::string> GetEnvironmentFilePath() override { return paths_.environment_file; }
  std::string GetOSQueryBinaryPath() override { return paths_.osquery; }
  std::string GetServiceFilePath() override { return paths_.service_file; }
  std::string GetServiceName() override { return paths_.service_name; }
  models::ServiceStatus GetServiceStatus() override {
    std::lock_guard lock(mutex_);
    models::ServiceStatus status;
    status.ServiceName = paths_.service_name;
    status.IsInstalled = installed_;
    status.IsRunning = running_;
    status.Status = running_ ? "running" : installed_ ? "stopped" : "not installed";
    status.FilePath = paths_.service_file;
    status.BinaryPath = paths_.system_binary;
    status.OSQueryPath = paths_.osquery;
    status.RawOutput = details_;
    return status;
  }
  std::string GetSystemBinaryPath() override { return paths_.system_binary; }
  Status InstallServiceUnit(const std::string& path) override {
    return Record("InstallServiceUnit " + path);
  }
  bool IsServiceRunning(const std::string& /*name*/) override {
    std::lock_guard lock(mutex_);
    return running_;
  }
  Status RemoveService() override { return Record("RemoveService"); }
  Status RestartService(const std::string& name) override {
    return Record("RestartService " + name);
  }
  bool ServiceExists(const std::string& /*name*/) override {
    std::lock_guard lock(mutex_);
    return installed_;
  }
  Status StartService(const std::string& name) override { return Record("StartService " + name); }
  Status StopService(const std::string& name) override { return Record("StopService " + name); }
  Status WriteEnvironmentFile(const std::string& /*text*/) override {
    return Record("WriteEnvironmentFile");
  }

 private:
  Status Record(std::string operation) {
    std::function<void(const std::string&)> hook;
    Status answer;
    {
      std::lock_guard lock(mutex_);
      const auto found = answers_by_operation_.find(operation.substr(0, operation.find(' ')));
      answer = found != answers_by_operation_.end() ? found->second : answer_;
      operations_.push_back(operation);
      hook = hook_;
    }
    if (hook) hook(operation);
    return answer;
  }

  const Paths paths_;
  mutable std::mutex mutex_;
  std::vector<std::string> operations_;
  Status answer_;
  std::map<std::string, Status, std::less<>> answers_by_operation_;
  bool installed_ = false;
  bool running_ = false;
  std::string details_;
  std::function<void(const std::string&)> hook_;
};

}  // namespace kelvarin::testing

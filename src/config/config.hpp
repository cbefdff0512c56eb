// The configuration record: every setting of the agent, bound from environment variables with
// defaults. Config is a plain value; SharedConfig is the one instance that components share and
// that remote overrides change in place, so readers take a consistent Snapshot().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "platform/environment.hpp"

namespace kelvarin::logging {
class Logger;
}

namespace kelvarin::config {

// The agent's name: its service, its Event Log source, its user agent and its folders.
inline constexpr std::string_view kAppName = "kelvarin-collector";

struct SelfUpdateConfig {
  bool Enabled = false;
  std::int64_t CheckIntervalHours = 0;
  std::string GitHubOwner;
  std::string GitHubRepo;
  bool AllowPrerelease = false;
};

struct Config {
  std::string AppName;
  std::string LogLevel;
  bool IsProd = false;
  std::string KelvarinAPIBaseUrl;
  std::string RegistrationURI;
  std::string EnrollURI;
  std::string ConfigsURI;
  std::int64_t ConfigReloadIntervalMinute = 0;
  std::string CatalogsURI;
  std::int64_t CatalogCheckIntervalMinute = 0;
  std::string BatchFileGlob;
  std::int64_t IngestBatchSize = 0;
  std::int64_t IngestIntervalMinute = 0;
  std::int64_t IngestMaxFileSizeKB = 0;
  std::string IngestURI;
  std::string CommandsURI;
  std::string CommandResultURI;
  std::int64_t CommandPollIntervalSeconds = 0;
  bool KeepIngestedFiles = false;
  std::int64_t FailedFileCleanupHours = 0;
  bool LogShipEnabled = false;
  std::string LogShipURL;
  bool SelfUpdateEnabled = false;
  std::int64_t SelfUpdateCheckIntervalHours = 0;
  std::string SelfUpdateGitHubOwner;
  std::string SelfUpdateGitHubRepo;
  bool SelfUpdateAllowPrerelease = false;
  std::string CACertPath;
  // Limits of each osquery run; zero or less: none.
  std::int64_t QueryMemoryLimitMB = 0;
  std::int64_t QueryCpuLimitSeconds = 0;
  std::int64_t QueryTimeoutSeconds = 0;
  std::string OutputDir;
  // Host-side values of whitelisted keys that win over the backend's overrides.
  std::map<std::string, std::string> preserved;

  std::string GetOutputDir() const;
  SelfUpdateConfig GetSelfUpdateConfig() const;
  // "KEY=value" for every field bound to a key, in declaration order.
  std::vector<std::string> ToEnvironmentString() const;
  // Takes whitelisted, valid values of a stored environment file that the process environment
  // did not already preserve. `logger` may be null.
  void MergePreservedFromFile(const std::map<std::string, std::string>& stored,
                              const logging::Logger* logger);
};

// A field bound to an environment key; shared with the remote-override code.
struct BoundField {
  std::string_view key;
  std::string_view name;
  std::string_view default_text;
  std::variant<std::string Config::*, std::int64_t Config::*, bool Config::*> member;
};
std::span<const BoundField> BoundFields();

// Keys whose host value is preserved, each with its validator.
using Validator = bool (*)(std::string_view);
const std::map<std::string_view, Validator>& PreservedKeyValidators();
bool ValidLogLevel(std::string_view level);

struct BindResult {
  Config config;  // partly filled when status is an error
  Status status;
};

// Builds a record from a snapshot of the process environment.
BindResult New();
BindResult NewFromEnvironment(const platform::EnvironmentMap& environment);

// The shared, thread-safe record.
class SharedConfig {
 public:
  explicit SharedConfig(Config config) : config_(std::move(config)) {}

  Config Snapshot() const {
    std::lock_guard lock(mutex_);
    return config_;
  }

  // Changes the record atomically with respect to every reader.
  void Update(const std::function<void(Config&)>& change) {
    std::lock_guard lock(mutex_);
    change(config_);
  }

 private:
  mutable std::mutex mutex_;
  Config config_;
};

using ConfigPtr = std::shared_ptr<SharedConfig>;

}  // namespace kelvarin::config

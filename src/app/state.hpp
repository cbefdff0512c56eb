// The application state every command shares for the life of the process. Built once by the
// entry point and used on the main thread; the shared pieces it hands out (configuration,
// logger) are thread-safe themselves. Components keep what they were given even when the State
// later replaces its own copy.
#pragma once

#include <memory>
#include <string>

#include "app/app_info.hpp"
#include "config/config.hpp"
#include "logging/logger.hpp"

namespace kelvarin::app {

class State {
 public:
  static std::unique_ptr<State> New(config::Config config, AppInfo info);

  // Builds a fresh logger from the current configuration and makes it this State's logger.
  void rebuildLogger();
  // "<AppName>/<Version>".
  std::string UserAgent() const;

  std::string Token;
  std::string EnrollToken;
  std::string EnvFile;
  bool Verbose = false;
  bool DryRun = false;
  logging::LoggerPtr Logger;
  config::ConfigPtr Config;
  AppInfo Info;

  // Only New builds a State, so every State has its logger.
  class Key {
    friend class State;
    Key() = default;
  };
  explicit State(Key) {}
};

// The name under which the executable was started (without directory and .exe), or `fallback`.
std::string invokedName(const std::string& first_argument, const std::string& fallback);

}  // namespace kelvarin::app

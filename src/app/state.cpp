/*
 * Builds the State and derives from it what commands need: the logger, the service manager, the
 * environment file's text and the invoked name. Settings are read from a fresh snapshot of the
 * shared configuration at each call, so changes to the record take effect the next time. The
 * manager is the exception, being created once and kept.
 */
#include "app/state.hpp"

#include "base/strings.hpp"
#include "config/env_file.hpp"
#include "logging/event_log_writer.hpp"
#include "platform/environment.hpp"

namespace kelvarin::app {

std::unique_ptr<State> State::New(config::Config config, AppInfo info) {
  auto state = std::make_unique<State>(Key());
  state->Config = std::make_shared<config::SharedConfig>(std::move(config));
  state->Info = std::move(info);
  // Needs `Config` in place, since the level and the format come from it.
  state->RebuildLogger();
  return state;
}

void State::RebuildLogger() {
  const config::Config current = Config->Snapshot();
  logging::LoggerPtr fresh =
      event_log_ ? logging::Logger::New(current.LogLevel, /*no_color=*/true,
                                        {ship_with_event_log_ ? Shipper : nullptr},
                                        logging::LoggerOptions{.console = event_log_})
                 : logging::Logger::New(current.LogLevel, current.IsProd, {Shipper});
  // Null on the call from New. Storing the fresh logger on later calls would leave earlier holders
  // with the old one, so its content is moved in instead.
  if (!Logger) {
    Logger = std::move(fresh);
    return;
  }
  Logger->ReplaceWith(*fresh);
}

Status State::AttachEventLog(bool keep_shipper) {
  Result<std::shared_ptr<logging::Writer>> event_log =
      logging::OpenEventLogWriter(Config->Snapshot().AppName);
  if (!event_log.ok()) return event_log.error();
  // Both members are set before the rebuild, which reads them to pick the destination and decide
  // on the shipper.
  event_log_ = std::move(*event_log);
  ship_with_event_log_ = keep_shipper;
  RebuildLogger();
  return {};
}

std::shared_ptr<footprint::Footprint> State::Footprint() const {
  return footprint::SystemFootprint(Config->Snapshot().AppName, Logger);
}

std::string State::UserAgent() const { return Config->Snapshot().AppName + "/" + Info.Version; }

Result<std::string> State::ToEnvironmentString() const {
  std::vector<std::string> lines = Config->Snapshot().ToEnvironmentString();
  lines.push_back("TOKEN=" + Token);
  for (const char* proxy : {"HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "ALL_PROXY"}) {
    // An empty variable counts as unset: ALL_PROXY="" writes no line at all.
    const std::string value = platform::GetEnvOrEmpty(proxy);
    if (!value.empty()) lines.push_back(std::string(proxy) + "=" + value);
  }
  return config::FormatEnvLines(std::move(lines));
}

// The factory, Config and Logger pointers count only at the first call; replacing them later does
// not reach the manager already made.
const std::shared_ptr<service::Manager>& State::sm() {
  if (!sm_) {
    service::Dependencies dependencies{Config, Logger};
    sm_ = ManagerFactory ? ManagerFactory(std::move(dependencies))
                         : service::NewSystemManager(std::move(dependencies));
  }
  return sm_;
}

void State::ApplyCommandLineOverrides() {
  if (OutputDirOption.empty() && !KeepFilesOption) return;
  // The options can only add to the configuration: without --keep-files, a configured
  // KeepIngestedFiles keeps its value.
  Config->Update([&](config::Config& config) {
    if (!OutputDirOption.empty()) config.OutputDir = OutputDirOption;
    if (KeepFilesOption) config.KeepIngestedFiles = true;
  });
}

std::string State::InvokedName() const {
  return InvokedNameFrom(Argv0, Config->Snapshot().AppName);
}

namespace {

// The last element of a backslash-separated path; "\\" for a path made only of separators.
std::string LastPathElement(std::string path) {
  // Without this, `C:kvc.exe` would keep its prefix for lack of a backslash to cut at, and `C:\`
  // would yield "C:" instead of the lone separator that callers reject.
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);  // drive letter
  while (!path.empty() && path.back() == '\\') path.pop_back();
  if (path.empty()) return "\\";
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string InvokedNameFrom(const std::string& first_argument, const std::string& fallback) {
  std::string name(strings::TrimSpace(first_argument));
  if (name.empty()) return fallback;
  // Unifies the separators, so that `C:/tools/my-agent.exe` splits like its backslash form and
  // gives "my-agent".
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  name = LastPathElement(name);
  if (strings::EndsWithIgnoringAsciiCase(name, ".exe")) name.resize(name.size() - 4);
  // Tested after the suffix is cut, because cutting can itself leave nothing: ".exe" becomes empty
  // and yields the fallback.
  if (name.empty() || name == "." || name == ".." || name == "\\") return fallback;
  return name;
}

}  // namespace kelvarin::app

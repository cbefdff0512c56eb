/*
 * Trades the enrollment token held in the State for a device token from the backend that the token
 * itself names as issuer. Local checks come first, then the request, then the rewrite of the
 * environment file, and the State and process environment change only once the file is written. An
 * error return at any step therefore leaves those two as they were. The issuer serves throughout
 * as the backend's address: it is checked, sent to, stored and adopted.
 */
#include "app/gates.hpp"
#include "base/path.hpp"
#include "config/env_file.hpp"
#include "enroll/client.hpp"
#include "osquery/executor.hpp"
#include "platform/elevation.hpp"
#include "platform/environment.hpp"

namespace kelvarin::app {

namespace {

// The service manager as the store of the environment file.
class ManagerWriter final : public enroll::EnvironmentFileWriter {
 public:
  explicit ManagerWriter(service::Manager& manager) : manager_(manager) {}
  Status WriteEnvironmentFile(const std::string& text) override {
    return manager_.WriteEnvironmentFile(text);
  }

 private:
  // Borrowed, so the manager must outlive the writer.
  service::Manager& manager_;
};

// Reports no failure: the token is already stored, so the results of the environment calls are
// dropped. State and process environment change together because a later configuration rebuild
// reads the environment again.
void AdoptIdentity(State& state, const std::string& issuer, const std::string& device_token) {
  state.Config->Update([&](config::Config& c) { c.KelvarinAPIBaseUrl = issuer; });
  (void)platform::SetEnv("KELVARIN_API_BASE_URL", issuer);
  state.Token = device_token;
  state.EnrollToken.clear();
  (void)platform::SetEnv("TOKEN", device_token);
  (void)platform::UnsetEnv("KELVARIN_ENROLL_TOKEN");
  (void)platform::UnsetEnv("ENROLL_TOKEN");
}

}  // namespace

Status PerformEnrollment(const Context& ctx, State& state) {
  if (Status elevated = platform::RequireElevatedPrivileges(); !elevated.ok()) return elevated;
  Result<std::string> issuer = token::ExtractIssuerFromJWT(state.EnrollToken);
  if (!issuer.ok()) return Wrap("invalid enrollment token", issuer.error());
  // Must come before the client is built: the address is taken from the token's own text, and the
  // enrollment token is sent there as the bearer credential.
  if (Status trusted = state.Issuers.ValidateIssuer(*issuer); !trusted.ok()) {
    return Wrap("enrollment token issuer not trusted", trusted.error());
  }
  const std::string osquery_path = state.sm()->GetOSQueryBinaryPath();
  if (!PathExists(osquery_path)) return DependenciesMissing(state);
  const osquery::Executor executor{osquery_path, state.Logger, state.OSQueryRunner, state.Clock};
  auto identifier = executor.GetSystemInfo(ctx);
  if (!identifier.ok()) return Wrap("failed to get device uuid for enrollment", identifier.error());
  // A missing system_info row is no error here. The uuid stays empty, and Enroll then refuses
  // without sending a request.
  const std::string device_uuid = identifier->has_value() ? (*identifier)->DeviceID : "";
  state.Logger->Info()
      .Str("device_uuid", device_uuid)
      .Str("backend_url", *issuer)
      .Msg("enrollment started");

  const config::Config config = state.Config->Snapshot();
  const enroll::Client client{*issuer, config.EnrollURI, state.Backend(), state.Logger};
  // An unknown host name does not stop enrollment; it is sent empty.
  const std::string host = platform::HostName().ok() ? *platform::HostName() : "";
  Result<std::string> device_token =
      client.Enroll(ctx, state.EnrollToken, enroll::Request{device_uuid, host, host, host});
  if (!device_token.ok()) {
    state.Logger->Error()
        .Err(device_token.error())
        .Str("device_uuid", device_uuid)
        .Str("backend_url", *issuer)
        .Msg("enrollment failed");
    return Wrap("enrollment failed", device_token.error());
  }

  // A named env file is only the source of the entries to keep; the writer below stores through
  // the manager either way.
  std::string env_path = state.EnvFile;
  if (env_path.empty()) {
    Result<std::string> path = state.sm()->GetEnvironmentFilePath();
    if (!path.ok()) return Wrap("cannot determine env file path", path.error());
    env_path = *path;
  }
  // A file that does not exist yet gives no entries rather than an error, so a first enrollment
  // gets through.
  Result<config::EnvPairs> entries = config::ParseEnvFile(env_path);
  if (!entries.ok()) return Wrap("failed to read env file for rewrite", entries.error());
  ManagerWriter writer(*state.sm());
  if (Status written = enroll::WriteDeviceToken(writer, *entries, *device_token, *issuer);
      !written.ok()) {
    state.Logger->Error()
        .Err(written.error())
        .Str("device_uuid", device_uuid)
        .Str("backend_url", *issuer)
        .Msg("failed to persist device token");
    return Wrap("failed to persist device token", written.error());
  }
  AdoptIdentity(state, *issuer, *device_token);
  state.Logger->Info()
      .Str("device_uuid", device_uuid)
      .Str("backend_url", *issuer)
      .Msg("enrollment successful; device token written to env file");
  return {};
}

}  // namespace kelvarin::app

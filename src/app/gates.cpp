/*
 * Decides whether a command may run and readies the State for it. Validate and ValidateRegistered
 * differ in where they look for a token, and both succeed only through FinalizeValidation, which
 * checks the issuer, completes the configuration and sets up the log shipper. RootGate has to come
 * before them, as it creates the HTTP client that the shipper is given. ReloadConfig later repeats
 * the configuration part on a running process, changing the shared record in place.
 */
#include "app/gates.hpp"

#include "app/log_ship.hpp"

#include "backend/remote_config.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "config/deployment.hpp"
#include "config/env_file.hpp"
#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "service/runner.hpp"

namespace kelvarin::app {

namespace {

// Bounds the fetch at start-up and the one on reload, so a backend that does not answer cannot
// hold either up for long.
constexpr auto kStartupConfigFetchLimit = std::chrono::seconds(10);

// A fresh record from the process environment becomes the State's, even when binding failed.
Status RebuildConfig(State& state) {
  config::BindResult bound = config::New();
  // This replaces the record itself, so whoever holds the old pointer keeps the old settings. That
  // suits start-up, before anything shares it; ReloadConfig updates in place instead.
  state.Config = std::make_shared<config::SharedConfig>(std::move(bound.config));
  // The new record knows only the environment, so the command line's values have to be put on top
  // again.
  state.ApplyCommandLineOverrides();
  return bound.status;
}

// The order of the names is their priority, and a variable set to nothing counts as unset: with
// TOKEN empty and KELVARIN_TOKEN=abc the result is "abc".
std::string FirstNonEmptyEnv(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = platform::GetEnvOrEmpty(name);
    if (!value.empty()) return value;
  }
  return {};
}

// Best effort: without a known path or a readable file, the command goes on with the settings it
// has.
void MergeStoredHostSettings(State& state) {
  Result<std::string> path = state.sm()->GetEnvironmentFilePath();
  if (!path.ok()) return;
  Result<config::EnvPairs> stored = config::ParseEnvFile(*path);
  if (!stored.ok()) {
    state.Logger->Debug()
        .Err(stored.error())
        .Msg("could not parse stored env file for preservation");
    return;
  }
  state.Config->Update(
      [&](config::Config& c) { c.MergePreservedFromFile(*stored, state.Logger.get()); });
}

}  // namespace

Error DependenciesMissing(const State& state) {
  return Error("dependencies not installed, run '" + state.InvokedName() +
               " prepare' to install them");
}

Error NotRegisteredError(const State& state) {
  return Error(
      "collector is not registered\n\nPlease register first using:\n  sudo "
      "TOKEN=<enrollment-token> " +
      state.InvokedName() + " register\n\nFor more information, visit: " +
      std::string(config::deployment::kProductWebsite));
}

Status RootGate(State& state, const std::string& ca_cert) {
  // The flag goes into the configuration first, so the client below takes its path from one place;
  // an empty flag leaves the configured path alone.
  if (!ca_cert.empty()) state.Config->Update([&](config::Config& c) { c.CACertPath = ca_cert; });
  Result<std::shared_ptr<http::Client>> client =
      http::Client::New(state.Config->Snapshot().CACertPath, state.UserAgent());
  if (!client.ok()) return client.error();
  state.HTTPClient = *client;
  return {};
}

Status Validate(const Context& ctx, State& state) {
  state.Logger->Debug().Str("env_file", state.EnvFile).Msg("checking env file flag...");
  // The file is loaded into the process environment before the configuration is rebuilt and the
  // tokens are looked up, so both see its values.
  if (!state.EnvFile.empty()) {
    state.Logger->Debug().Str("file", state.EnvFile).Msg("loading environment variables from file");
    if (Status loaded = config::LoadEnvFile(state.EnvFile); !loaded.ok()) {
      return Wrap("failed to load env file", loaded.error());
    }
    const Status rebuilt = RebuildConfig(state);
    if (!rebuilt.ok()) return Wrap("failed to reload config after env file", rebuilt.error());
    state.RebuildLogger();
  }
  // A token already in the State wins over the variables.
  if (state.Token.empty()) state.Token = FirstNonEmptyEnv({"TOKEN", "KELVARIN_TOKEN"});
  if (state.EnrollToken.empty())
    state.EnrollToken = FirstNonEmptyEnv({"ENROLL_TOKEN", "KELVARIN_ENROLL_TOKEN"});
  // The usage text tells the operator to pass the enrollment token as TOKEN, so it can arrive in
  // either place. Moving it empties Token, which is what makes the next step enroll; it also
  // replaces an EnrollToken found above.
  if (!state.Token.empty() && token::IsEnrollToken(state.Token)) {
    state.EnrollToken = std::exchange(state.Token, std::string());
  }
  if (state.Token.empty() && !state.EnrollToken.empty()) {
    // Enrollment leaves the device token in Token, which then goes through the same checks.
    if (Status enrolled = PerformEnrollment(ctx, state); !enrolled.ok()) return enrolled;
  }
  if (!state.Token.empty()) return FinalizeValidation(ctx, state);
  return Error("token is required: run 'sudo TOKEN=<enrollment-token> " + state.InvokedName() +
               " register' (or use --token / --env-file)");
}

// Looks for a token in the State or a named env file, then in TOKEN, then in the stored file. Only
// the first way goes through Validate and can enroll; the other two expect a device token and go
// straight to the final checks.
Status ValidateRegistered(const Context& ctx, State& state) {
  if (!PathExists(state.sm()->GetOSQueryBinaryPath())) return DependenciesMissing(state);
  if (!state.Token.empty() || !state.EnvFile.empty()) return Validate(ctx, state);
  if (std::string token = platform::GetEnvOrEmpty("TOKEN"); !token.empty()) {
    state.Token = std::move(token);
    return FinalizeValidation(ctx, state);
  }
  Result<std::string> stored = state.sm()->GetEnvironmentFilePath();
  if (!stored.ok()) return NotRegisteredError(state);
  state.Logger->Debug().Str("file", *stored).Msg("loading token from stored environment file");
  // Only a definite "no such file" means not registered; any other failure is reported.
  Result<config::EnvPairs> pairs = config::ReadEnvFile(*stored);
  if (!pairs.ok() && Is(pairs.error(), platform::kErrNotFound)) return NotRegisteredError(state);
  if (!pairs.ok()) return Wrap("failed to load stored env file", pairs.error());
  // The pairs go into the process environment because both the rebuild and the TOKEN lookup below
  // read from there.
  if (Status loaded = config::SetEnvPairs(*pairs); !loaded.ok()) {
    return Wrap("failed to load stored env file", loaded.error());
  }
  const Status rebuilt = RebuildConfig(state);
  if (!rebuilt.ok()) return Wrap("failed to reload config from stored env file", rebuilt.error());
  state.RebuildLogger();
  state.Token = platform::GetEnvOrEmpty("TOKEN");
  // A stored file without TOKEN counts as not registered, even if it holds an enrollment token
  // under another name.
  if (state.Token.empty()) return NotRegisteredError(state);
  return FinalizeValidation(ctx, state);
}

Status DaemonGate(const Context& ctx, State& state) {
  if (service::DaemonNeedsServiceManager() && state.Session == nullptr) {
    return Error("service is not running");
  }
  return ValidateRegistered(ctx, state);
}

Status EnsureOSQuery(const Context&, State& state) {
  if (!PathExists(state.sm()->GetOSQueryBinaryPath())) return DependenciesMissing(state);
  return {};
}

Status FinalizeValidation(const Context& ctx, State& state) {
  // Trimmed in the State itself, so a stray line end from a file or variable reaches neither the
  // decoding nor the requests made later.
  state.Token = std::string(strings::TrimSpace(state.Token));
  state.Logger->Debug().Msg("setting the base url from jwt issuer");
  Result<std::string> issuer = token::ExtractIssuerFromJWT(state.Token);
  // An unreadable token clears the base URL, so no earlier address stays in use.
  state.Config->Update(
      [&](config::Config& c) { c.KelvarinAPIBaseUrl = issuer.ok() ? *issuer : ""; });
  if (!issuer.ok()) {
    // Only the beginning of the token is logged. Position 0 is valid even for an empty string and
    // substr stops at the end of a short one, so this cannot throw.
    state.Logger->Debug()
        .Str("token_prefix", state.Token.substr(0, 12) + "...")
        .Msg("token is malformed");
    return issuer.error();
  }
  // Must precede the fetch, which presents the token to the address just taken from it.
  if (Status trusted = state.Issuers.ValidateIssuer(*issuer); !trusted.ok()) {
    state.Logger->Error().Err(trusted.error()).Msg("JWT issuer validation failed");
    return trusted;
  }
  MergeStoredHostSettings(state);
  state.Logger->Debug().Str("remote", *issuer).Msg("fetching configuration from remote server...");
  const Context bounded = ctx.WithTimeout(kStartupConfigFetchLimit);
  const Status fetched = backend::FetchRemoteConfig(bounded, *state.Config, state.Backend(),
                                                    state.Token, state.Logger.get());
  // Not returned as an error: the token has passed its checks, and an unreachable backend must not
  // keep the command from running.
  if (!fetched.ok()) {
    state.Logger->Warn()
        .Err(fetched.error())
        .Msg(
            "failed to fetch remote config at startup; continuing with local defaults "
            "(ConfigReloader will retry in background)");
  } else {
    state.Logger->Debug()
        .Str("remote", state.Config->Snapshot().KelvarinAPIBaseUrl)
        .Msg("config updated successfully from remote");
  }
  // Comes after the fetch so that the snapshot it takes includes any settings the backend
  // supplied.
  ConfigureShipper(state);
  bounded.Cancel();
  return {};
}

void ConfigureShipper(State& state) {
  const config::Config config = state.Config->Snapshot();
  const LogShipTarget target = ResolveLogShip(state.Token, config);
  Result<std::string> host = platform::HostName();
  // An unknown host name is passed as empty; the shipper is configured all the same.
  state.Shipper->Configure({config.AppName, config.LogShipEnabled, target.endpoint, state.Token,
                            host.ok() ? *host : "", target.label, state.Info.Version,
                            state.HTTPClient});
}

Status ReloadConfig(const Context& ctx, State& state) {
  config::BindResult bound = config::New();
  // Nothing has been touched yet, so a failed binding leaves the running configuration whole.
  if (!bound.status.ok()) return bound.status;
  // In place: a new record would leave the daemon and its remote settings on the old one.
  state.Config->Update([&bound](config::Config& current) {
    config::Config reloaded = std::move(bound.config);
    // The base URL came from the token's issuer, and the CA path belongs to the client already
    // built; taking either from the environment would put the record at odds with them.
    reloaded.KelvarinAPIBaseUrl = current.KelvarinAPIBaseUrl;
    reloaded.CACertPath = current.CACertPath;
    // merge adds only keys the target lacks: A=1 from the environment and A=2, B=3 from the
    // current record give A=1, B=3. It takes entries out of the current record, which the next
    // line overwrites anyway.
    reloaded.preserved.merge(current.preserved);  // the environment's values win
    current = std::move(reloaded);
  });
  // Without a token or a client there is nothing to fetch with, and the reload still counts as
  // done.
  if (!state.Token.empty() && state.HTTPClient) {
    const Context bounded = ctx.WithTimeout(kStartupConfigFetchLimit);
    if (Status fetched = backend::FetchRemoteConfig(bounded, *state.Config, state.Backend(),
                                                    state.Token, state.Logger.get());
        !fetched.ok()) {
      state.Logger->Warn()
          .Err(fetched.error())
          .Msg("failed to fetch remote config after reload; the daemon will retry");
    }
    bounded.Cancel();
  }
  // Runs even when the fetch failed, so the shipper follows the values just read from the
  // environment.
  ConfigureShipper(state);
  state.Logger->Info().Msg("Configuration reloaded successfully");
  return {};
}

}  // namespace kelvarin::app

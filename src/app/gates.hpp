// The checks that run before a command: a usable device token (enrolling when only an
// enrollment token is at hand), the backend named by the token's trusted issuer, host settings
// merged, remote configuration fetched. All run on the main thread before any background task.
#pragma once

#include "app/state.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvarin::app {

Status Validate(const Context& ctx, State& state);
Status ValidateRegistered(const Context& ctx, State& state);
Status EnsureOSQuery(const Context& ctx, State& state);
// The daemon's checks: where it can only run as a service, that the service manager started this
// process (before any network work); then ValidateRegistered.
Status DaemonGate(const Context& ctx, State& state);
Status FinalizeValidation(const Context& ctx, State& state);
Error NotRegisteredError(const State& state);
// The osquery executable is missing: the operator is told to run `prepare`.
Error DependenciesMissing(const State& state);
// Creates the shared HTTP client from --ca-cert (or CA_CERT_PATH) and the user agent.
Status RootGate(State& state, const std::string& ca_cert);
// Exchanges State.EnrollToken for a device token and stores it.
Status PerformEnrollment(const Context& ctx, State& state);
// Points the log shipper at the endpoint of the token's issuer (or LOG_SHIP_URL), with this
// machine's host name and the build's version.
void ConfigureShipper(State& state);
// Reads the configuration from the process environment again into the one record the State,
// the daemon and the shipper share; keeps what start-up settled beyond the environment (the base
// URL, the stored host settings, the CA file of the HTTP client) and fetches the remote settings
// again, bounded, when there is a device token. Fails, changing nothing, when the environment
// does not bind.
Status ReloadConfig(const Context& ctx, State& state);

}  // namespace kelvarin::app

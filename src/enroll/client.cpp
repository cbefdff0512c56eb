/*
 * Exchanges an enrollment token for a device token and prepares the environment file that keeps
 * it. Enroll refuses an empty UUID, sends one request, and turns each outcome into either a token
 * or an error, with a log record for transport failures and for answered statuses.
 * WriteDeviceToken works on a copy of the stored entries and formats all of it before the writer
 * is called, so entries that cannot be formatted leave the stored file alone.
 */
#include "enroll/client.hpp"

namespace kelvarin::enroll {

Result<std::string> Client::Enroll(const Context& ctx, const std::string& enrollment_token,
                                   const Request& request) const {
  // Falling back to a discarding logger lets the rest of the method log without null checks.
  const logging::LoggerPtr logger = Logger ? Logger : logging::Logger::Discard();
  if (request.UUID.empty()) return Error("uuid is required for enrollment");
  logger->Info().Str("url", BaseURL).Str("device_uuid", request.UUID).Msg("enroll request started");
  const backend::Exchange exchange =
      Backend.Send(ctx, backend::Target{BaseURL, enrollment_token},
                   backend::Call{"POST",
                                 EnrollURI.empty() ? std::string(kDefaultEnrollURI) : EnrollURI,
                                 ToJson(request),
                                 {}});
  const Result<http::Response>& response = exchange.response;
  const std::int64_t latency_ms = exchange.latency_ms;
  if (!response.ok()) {
    logger->Error()
        .Err(response.error())
        .Str("url", BaseURL)
        .Str("device_uuid", request.UUID)
        .Int("latency_ms", latency_ms)
        .Msg("enroll request failed");
    return Wrap("enrollment request failed", response.error());
  }
  // Shared by the outcomes that have a response; it reads the status, so it must not be called
  // before the failure check above.
  const auto record = [&](logging::Event event, std::string_view message) {
    event.Int("status_code", response->status)
        .Str("url", BaseURL)
        .Str("device_uuid", request.UUID)
        .Int("latency_ms", latency_ms)
        .Msg(message);
  };
  // Only 200 counts as success; a 201 falls through to the unexpected status error even if its
  // body holds a token.
  if (response->status == 200) {
    Result<EnrollResponse> answer = ParseEnrollResponse(response->body);
    if (!answer.ok()) return Wrap("failed to decode enrollment response", answer.error());
    if (answer->Token.empty()) return Error("enrollment response contained an empty token");
    // The token will become a line of the environment file, so one that cannot be stored there is
    // refused now rather than at write time.
    if (Status storable = config::CheckEnvEntry("TOKEN", answer->Token); !storable.ok())
      return Wrap("enrollment response contained an invalid token", storable.error());
    record(logger->Info(), "enroll succeeded");
    return answer->Token;
  }
  if (response->status == 401 || response->status == 403) {
    record(logger->Warn(), "enroll rejected: invalid or expired token");
    return Error("invalid or expired enrollment token");
  }
  record(logger->Error(), "enroll failed with unexpected status");
  return Error("enrollment failed with status: " + std::to_string(response->status));
}

Status WriteDeviceToken(EnvironmentFileWriter& writer, const config::EnvPairs& entries,
                        const std::string& device_token, const std::string& base_url) {
  config::EnvPairs rewritten = entries;
  rewritten["TOKEN"] = device_token;
  if (!base_url.empty()) rewritten["KELVARIN_API_BASE_URL"] = base_url;
  // The enrollment tokens have served their purpose once a device token exists, so both spellings
  // are dropped; erasing an absent key does nothing.
  rewritten.erase("KELVARIN_ENROLL_TOKEN");
  rewritten.erase("ENROLL_TOKEN");
  Result<std::string> text = config::FormatEnvPairs(rewritten);
  if (!text.ok()) return text.error();
  return writer.WriteEnvironmentFile(*text);
}

}  // namespace kelvarin::enroll

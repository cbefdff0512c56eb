// Trading an enrollment token for the device token: one POST to the backend that issued the
// enrollment token, and the rewrite of the environment file that stores the result.
#pragma once

#include <string>

#include "backend/requester.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "config/env_file.hpp"
#include "enroll/enroll_records.hpp"
#include "logging/logger.hpp"

namespace kelvarin::enroll {

inline constexpr std::string_view kDefaultEnrollURI = "/kelvarin-collector/agent/enroll";

struct Client {
  std::string BaseURL;
  std::string EnrollURI;  // empty: kDefaultEnrollURI
  backend::Requester Backend;
  logging::LoggerPtr Logger;  // null: records are discarded

  // The device token.
  Result<std::string> Enroll(const Context& ctx, const std::string& enrollment_token,
                             const Request& request) const;
};

// Anything that can store the environment file's text (the service manager).
class EnvironmentFileWriter {
 public:
  virtual ~EnvironmentFileWriter() = default;
  virtual Status WriteEnvironmentFile(const std::string& text) = 0;
};

// The stored entries with TOKEN (and the base URL, when given) set and the enrollment tokens
// removed, written as a sorted CRLF file.
Status WriteDeviceToken(EnvironmentFileWriter& writer, const config::EnvPairs& entries,
                        const std::string& device_token, const std::string& base_url);

}  // namespace kelvarin::enroll

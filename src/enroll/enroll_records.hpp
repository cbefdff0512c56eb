// The two records of the enrollment exchange: the request body the agent sends and the answer it
// reads. Plain value types with one writer and one reader, following the wire rules of
// models/json_codec.hpp. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvarin::enroll {

struct Request {
  std::string UUID;  // the device id; enrollment refuses to start without it
  std::string Hostname;
  std::string ComputerName;
  std::string LocalHostname;
};

struct EnrollResponse {
  std::string Status;
  std::string Token;  // the device token; the only field used
  std::string TokenID;
  std::string DeviceUUID;
};

// Compact JSON, every field written, in declaration order.
std::string ToJson(const Request& request);
// Fails with a models::kErrDecode error on malformed JSON or a non-string field.
Result<EnrollResponse> ParseEnrollResponse(std::string_view json);

}  // namespace kelvarin::enroll

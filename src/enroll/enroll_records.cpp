/*
 * Converts the enrollment records to and from JSON through tables that pair each key with a struct
 * member. The shared text field helpers walk these tables, so adding a field means adding a member
 * and a row.
 */
#include "enroll/enroll_records.hpp"

#include "base/json_writer.hpp"
#include "models/read_helpers.hpp"
#include "models/text_fields.hpp"

namespace kelvarin::enroll {

namespace {

using models::TextField;

// Row order is the order of keys in the request body, which the tests compare as exact text.
constexpr TextField<Request> kRequestFields[] = {
    {"uuid", &Request::UUID},
    {"hostname", &Request::Hostname},
    {"computer_name", &Request::ComputerName},
    {"local_hostname", &Request::LocalHostname},
};

constexpr TextField<EnrollResponse> kResponseFields[] = {
    {"status", &EnrollResponse::Status},
    {"token", &EnrollResponse::Token},
    {"token_id", &EnrollResponse::TokenID},
    {"device_uuid", &EnrollResponse::DeviceUUID},
};

// Done closes the chain and yields the Status that Decode receives for the whole record.
Status ReadResponse(const nlohmann::json& value, std::string_view path, EnrollResponse& out) {
  models::ObjectReader reader(value, std::string(path));
  return models::ReadTextFields<EnrollResponse>(reader, kResponseFields, out).Done();
}

}  // namespace

std::string ToJson(const Request& request) {
  json::JsonWriter writer;
  writer.BeginObject();
  models::WriteTextFields<Request>(writer, kRequestFields, request);
  writer.EndObject();
  return writer.Take();
}

Result<EnrollResponse> ParseEnrollResponse(std::string_view json) {
  return models::Decode<EnrollResponse>(json, ReadResponse);
}

}  // namespace kelvarin::enroll

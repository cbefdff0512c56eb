// The address the agent's log lines are posted to: the base URL without its trailing slashes,
// "/insert/jsonline" and the query that names the message, time and stream fields and the
// values of the stream fields, form-encoded with its parameters sorted by name.
// Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kelvarin::logship {

struct StreamFields {
  std::string env;
  std::string host;
  std::string job;  // the application name
  std::string agent_version;
};

std::string EndpointURL(std::string_view base_url, const StreamFields& fields);
// Percent-encodes all but letters, digits and "-_.~", with a blank as "+".
std::string QueryEscape(std::string_view value);

}  // namespace kelvarin::logship

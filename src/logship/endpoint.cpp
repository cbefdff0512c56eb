/*
 * Turns a base URL and the stream fields into one post address by appending escaped name and value
 * pairs to the trimmed base.
 */
#include "logship/endpoint.hpp"

#include <map>

#include "http/url.hpp"

namespace kelvarin::logship {

std::string QueryEscape(std::string_view value) { return http::PercentEncode(value, true); }

std::string EndpointURL(std::string_view base_url, const StreamFields& fields) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  // std::map keeps the parameters sorted by name, as the encoding wants.
  const std::map<std::string, std::string> parameters = {
      {"_msg_field", "message"},
      {"_stream_fields", "env,host,job,agent_version"},
      {"_time_field", "time"},
      {"extra_fields", "env=" + fields.env + ",host=" + fields.host + ",job=" + fields.job +
                           ",agent_version=" + fields.agent_version},
  };
  std::string url = std::string(base_url) + "/insert/jsonline?";
  bool first = true;
  for (const auto& [name, value] : parameters) {
    if (!first) url += '&';
    first = false;
    // Each value is escaped once, as a whole: the commas and equals signs inside extra_fields
    // become %2C and %3D, so the bare ones are all separators added here.
    url += QueryEscape(name) + "=" + QueryEscape(value);
  }
  return url;
}

}  // namespace kelvarin::logship

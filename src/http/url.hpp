// The parts of an absolute http or https URL that the client needs to choose a proxy and to
// open a connection. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvarin::http {

struct Url {
  std::string scheme;  // lower case: "http" or "https"
  std::string host;    // lower case, without the brackets of an IPv6 literal
  std::string port;    // as written; empty when the URL has none
  std::string target;  // path and query, "/" when the URL has no path; never the fragment

  // The port, or the scheme's default (80, 443).
  std::string EffectivePort() const;
  // host:port with brackets around an IPv6 host.
  std::string Authority() const;
};

// Accepts "scheme://[userinfo@]host[:port][/path][?query][#fragment]" for http and https.
Result<Url> ParseUrl(std::string_view text);

}  // namespace kelvarin::http

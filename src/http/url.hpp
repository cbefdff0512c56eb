// The parts of an absolute http or https URL that the client needs to choose a proxy and to
// open a connection. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvarin::http {

// An authority's host and port as written: "host", "host:port", "[v6]" or "[v6]:port". Fails
// only on a bracket left open or text after the closing bracket; the error says why, without
// the text (the caller names what it parsed).
struct HostAndPort {
  std::string_view host;
  std::string_view port;
};
Result<HostAndPort> SplitHostAndPort(std::string_view authority);
// A port as URLs write it: at most five digits, possibly none.
bool IsPortText(std::string_view port);

struct Url {
  std::string scheme;  // lower case: "http" or "https"
  std::string host;    // lower case, without the brackets of an IPv6 literal
  std::string port;    // as written; empty when the URL has none
  std::string target;  // path and query, "/" when the URL has no path; never the fragment

  // The port, or the scheme's default (80, 443).
  std::string EffectivePort() const;
  // host:port with brackets around an IPv6 host.
  std::string Authority() const;
  // "scheme://host[:port]target", the port only when the URL had one.
  std::string ToString() const;
};

// Same scheme, host and port (a default port and the same port written out are the same).
bool SameOrigin(const Url& a, const Url& b);

// `value` with every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// percent-encoded; a space becomes "+" when `space_as_plus` (form-style query values).
std::string PercentEncode(std::string_view value, bool space_as_plus = false);
// `value` as exactly one path segment: percent-encoded, and "." or ".." (or nothing) written so
// that no client or server resolves it as a step in the path.
std::string EscapePathSegment(std::string_view value);

// Accepts "scheme://[userinfo@]host[:port][/path][?query][#fragment]" for http and https.
Result<Url> ParseUrl(std::string_view text);

// Where a reference such as a Location header leads from `base`: an absolute URL, "//host/p",
// "/path", "?query" or a path relative to base's, with "." and ".." segments resolved.
Result<Url> ResolveReference(const Url& base, std::string_view reference);

}  // namespace kelvarin::http

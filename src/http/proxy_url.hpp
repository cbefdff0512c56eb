// A proxy URL as the environment gives it: "scheme://[user[:password]@]host[:port][/]", user
// and password percent-encoded. The proxy selector has already given a bare "host:port" its
// "http://". A proxy URL may carry credentials: nothing here ever puts them in an error, and
// Redacted gives the form that may be shown. Pure functions, thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvarin::http {

struct ProxyUrl {
  std::string scheme;  // lower case: "http", "https", "socks5", ...
  std::string host;    // lower case, without the brackets of an IPv6 literal
  std::string port;    // as written; empty when the URL has none
  std::string user;    // decoded; empty when the URL has no credentials
  std::string password;
  bool has_credentials = false;  // "user@", "user:@" and ":pw@" all count

  // The port, or the scheme's default: 80 for http, 443 for https, 1080 for the SOCKS family.
  std::string EffectivePort() const;
  // host:port with brackets around an IPv6 host.
  std::string Authority() const;
};

Result<ProxyUrl> ParseProxyUrl(std::string_view text);

// Parses the proxy and accepts it when its scheme is one of `supported`; otherwise fails with
// 'unsupported proxy scheme "socks5"'.
Status CheckProxyScheme(std::string_view proxy, std::span<const std::string_view> supported);

// The URL with any credentials replaced by "***".
std::string Redacted(std::string_view proxy);

}  // namespace kelvarin::http

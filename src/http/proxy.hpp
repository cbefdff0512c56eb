// Which proxy a request goes through, decided from a snapshot of the environment:
//   https URLs use HTTPS_PROXY (else https_proxy), http URLs use HTTP_PROXY (else http_proxy),
//   the latter ignored when REQUEST_METHOD is set (a CGI environment, where HTTP_PROXY may come
//   from a client's "Proxy:" header). ALL_PROXY is never read.
//   NO_PROXY (else no_proxy) is a comma-separated list of exclusions: "*" for every host; an IP
//   or CIDR range; a domain, which matches itself and its subdomains ("example.com"), or only
//   its subdomains when written with a leading "." or "*."; each optionally with ":port".
//   localhost and loopback addresses never go through a proxy.
// Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/ip_address.hpp"
#include "http/url.hpp"
#include "platform/environment.hpp"

namespace kelvarin::http {

struct ProxySettings {
  std::string http_proxy;   // empty: none
  std::string https_proxy;  // empty: none
  std::string no_proxy;
  bool cgi = false;  // REQUEST_METHOD is set
};

ProxySettings ProxySettingsFromEnvironment(const platform::EnvironmentMap& environment);

// The NO_PROXY list, parsed once.
class ProxyExclusions {
 public:
  explicit ProxyExclusions(std::string_view no_proxy);
  // True when a request to host:port (host lower case, no brackets) must go direct.
  bool Excludes(const std::string& host, const std::string& port) const;

 private:
  struct DomainRule {
    std::string suffix;  // always starts with '.'
    bool match_bare = false;
    std::string port;
  };
  struct AddressRule {
    IpAddress address;
    std::string port;
  };
  bool match_all_ = false;
  std::vector<IpNetwork> networks_;
  std::vector<AddressRule> addresses_;
  std::vector<DomainRule> domains_;
};

class ProxySelector {
 public:
  explicit ProxySelector(const ProxySettings& settings);
  // The proxy URL ("http://proxy:3128") for this request, or nothing for a direct connection.
  // A proxy written without a scheme is taken as http.
  std::optional<std::string> For(const Url& url) const;

 private:
  std::string http_proxy_;
  std::string https_proxy_;
  ProxyExclusions exclusions_;
};

}  // namespace kelvarin::http

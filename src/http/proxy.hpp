// Which proxy a request goes through, decided from a snapshot of the environment:
//   https URLs use HTTPS_PROXY (else https_proxy), http URLs use HTTP_PROXY (else http_proxy),
//   the latter ignored when REQUEST_METHOD is set (a CGI environment, where HTTP_PROXY may come
//   from a client's "Proxy:" header). ALL_PROXY is never read.
//   NO_PROXY (else no_proxy) is a comma-separated list of exclusions: "*" for every host; an IP
//   or CIDR range, which matches IP literals; a domain, which matches host names, itself and
//   its subdomains ("example.com"), or only its subdomains when written with a leading "." or
//   "*."; each optionally with ":port".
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

struct ProxyVariable {
  std::string name;   // where the value came from: "HTTPS_PROXY", "https_proxy", ...
  std::string value;  // empty: none
};

struct ProxySettings {
  ProxyVariable http_proxy;
  ProxyVariable https_proxy;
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
  bool ExcludesAddress(const IpAddress& address, const std::string& port) const;

  bool match_all_ = false;
  std::vector<IpNetwork> networks_;
  std::vector<AddressRule> addresses_;
  std::vector<DomainRule> domains_;
};

struct SelectedProxy {
  std::string url;       // "http://proxy:3128"; may hold credentials, never to be shown
  std::string variable;  // the environment variable that named it
};

class ProxySelector {
 public:
  explicit ProxySelector(const ProxySettings& settings);
  // The proxy for this request, or nothing for a direct connection. A proxy written without a
  // scheme is taken as http.
  std::optional<SelectedProxy> For(const Url& url) const;

 private:
  SelectedProxy http_proxy_;
  SelectedProxy https_proxy_;
  ProxyExclusions exclusions_;
};

}  // namespace kelvarin::http

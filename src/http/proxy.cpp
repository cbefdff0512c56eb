#include "http/proxy.hpp"

#include "base/strings.hpp"

namespace kelvarin::http {

namespace {

ProxyVariable FirstNonEmpty(const platform::EnvironmentMap& environment, const char* upper,
                            const char* lower) {
  for (const char* name : {upper, lower}) {
    const auto found = environment.find(name);
    // Named as the environment spells it: on Windows `https_proxy` also answers HTTPS_PROXY.
    if (found != environment.end() && !found->second.empty()) return {found->first, found->second};
  }
  return {upper, ""};
}

SelectedProxy WithScheme(const ProxyVariable& proxy) {
  if (proxy.value.empty() || proxy.value.find("://") != std::string::npos) {
    return {proxy.value, proxy.name};
  }
  return {"http://" + proxy.value, proxy.name};
}

struct EntryParts {
  std::string host;
  std::string port;
};

// "host:port", "[v6]:port" or "[v6]"; a bare IPv6 literal has no port. Lenient where
// SplitHostAndPort is strict: a malformed entry is taken whole as a host.
EntryParts SplitEntry(const std::string& entry) {
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close != std::string::npos) {
      const std::string rest = entry.substr(close + 1);
      return {entry.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : ""};
    }
  }
  const std::size_t colon = entry.rfind(':');
  if (colon == std::string::npos || entry.find(':') != colon) return {entry, ""};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

}  // namespace

ProxySettings ProxySettingsFromEnvironment(const platform::EnvironmentMap& environment) {
  ProxySettings settings;
  settings.http_proxy = FirstNonEmpty(environment, "HTTP_PROXY", "http_proxy");
  settings.https_proxy = FirstNonEmpty(environment, "HTTPS_PROXY", "https_proxy");
  settings.no_proxy = FirstNonEmpty(environment, "NO_PROXY", "no_proxy").value;
  const auto request_method = environment.find("REQUEST_METHOD");
  settings.cgi = request_method != environment.end() && !request_method->second.empty();
  return settings;
}

ProxyExclusions::ProxyExclusions(std::string_view no_proxy) {
  for (std::string_view part : strings::Split(no_proxy, ',')) {
    const std::string entry = strings::ToLowerAscii(strings::TrimSpace(part));
    if (entry.empty()) continue;
    if (entry == "*") {
      match_all_ = true;
      return;
    }
    if (const auto network = ParseCidr(entry)) {
      networks_.push_back(*network);
      continue;
    }
    EntryParts split = SplitEntry(entry);
    if (split.host.empty()) continue;
    if (const auto address = ParseIp(split.host)) {
      addresses_.push_back({*address, split.port});
      continue;
    }
    if (split.host.starts_with("*.")) split.host.erase(0, 1);
    DomainRule rule{split.host, false, split.port};
    if (!rule.suffix.starts_with('.')) {
      rule.match_bare = true;
      rule.suffix.insert(0, ".");
    }
    domains_.push_back(std::move(rule));
  }
}

bool ProxyExclusions::Excludes(const std::string& host, const std::string& port) const {
  if (host == "localhost") return true;
  const std::optional<IpAddress> address = ParseIp(host);
  if (address && address->IsLoopback()) return true;
  if (match_all_) return true;
  // Domain rules never apply to an IP literal: "0.1" names a domain, not the end of 10.0.0.1.
  if (address) return ExcludesAddress(*address, port);
  for (const DomainRule& rule : domains_) {
    const bool matches =
        host.ends_with(rule.suffix) || (rule.match_bare && host == rule.suffix.substr(1));
    if (matches && (rule.port.empty() || rule.port == port)) return true;
  }
  return false;
}

bool ProxyExclusions::ExcludesAddress(const IpAddress& address, const std::string& port) const {
  for (const IpNetwork& network : networks_) {
    if (network.Contains(address)) return true;
  }
  for (const AddressRule& rule : addresses_) {
    if (rule.address == address && (rule.port.empty() || rule.port == port)) return true;
  }
  return false;
}

ProxySelector::ProxySelector(const ProxySettings& settings)
    : http_proxy_(WithScheme(settings.cgi ? ProxyVariable{} : settings.http_proxy)),
      https_proxy_(WithScheme(settings.https_proxy)),
      exclusions_(settings.no_proxy) {}

std::optional<SelectedProxy> ProxySelector::For(const Url& url) const {
  const SelectedProxy& proxy = url.scheme == "https" ? https_proxy_ : http_proxy_;
  if (proxy.url.empty() || exclusions_.Excludes(url.host, url.EffectivePort())) {
    return std::nullopt;
  }
  return proxy;
}

}  // namespace kelvarin::http

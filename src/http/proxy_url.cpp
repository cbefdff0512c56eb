#include "http/proxy_url.hpp"

#include <algorithm>
#include <optional>

#include "base/strings.hpp"
#include "http/url.hpp"

namespace kelvarin::http {

namespace {

struct Parts {
  std::string_view scheme;
  std::string_view userinfo;  // without the '@'
  bool has_userinfo = false;
  std::string_view host_and_port;
};

// Splits without judging; empty scheme when "://" is missing.
Parts Split(std::string_view text) {
  Parts parts;
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return parts;
  parts.scheme = text.substr(0, scheme_end);
  std::string_view authority = text.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    parts.has_userinfo = true;
    authority = authority.substr(at + 1);
  }
  parts.host_and_port = authority;
  return parts;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

Error BadProxy(std::string_view text, std::string_view why) {
  return Error("invalid proxy URL \"" + Redacted(text) + "\": " + std::string(why));
}

// "host", "host:port", "[v6]" or "[v6]:port" into the URL; fails on anything else.
Status SetHostAndPort(std::string_view text, std::string_view host_and_port, ProxyUrl& url) {
  Result<HostAndPort> split = SplitHostAndPort(host_and_port);
  if (!split.ok()) return BadProxy(text, split.error().Message());
  if (split->host.empty()) return BadProxy(text, "missing host");
  if (!IsPortText(split->port)) return BadProxy(text, "invalid port");
  url.host = strings::ToLowerAscii(split->host);
  url.port = std::string(split->port);
  return OkStatus();
}

Status SetCredentials(std::string_view text, std::string_view userinfo, ProxyUrl& url) {
  const std::size_t colon = userinfo.find(':');
  std::optional<std::string> user = PercentDecode(userinfo.substr(0, colon));
  std::optional<std::string> password = PercentDecode(
      colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1));
  if (!user || !password) return BadProxy(text, "invalid percent-encoding in the credentials");
  url.user = std::move(*user);
  url.password = std::move(*password);
  url.has_credentials = true;
  return OkStatus();
}

}  // namespace

std::string ProxyUrl::EffectivePort() const {
  if (!port.empty()) return port;
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "1080";
}

std::string ProxyUrl::Authority() const {
  const bool bracket = host.find(':') != std::string::npos;
  return (bracket ? "[" + host + "]" : host) + ":" + EffectivePort();
}

Result<ProxyUrl> ParseProxyUrl(std::string_view text) {
  const Parts parts = Split(text);
  if (parts.scheme.empty()) return BadProxy(text, "missing scheme");
  ProxyUrl url;
  url.scheme = strings::ToLowerAscii(parts.scheme);
  if (Status set = SetHostAndPort(text, parts.host_and_port, url); !set.ok()) return set.error();
  if (parts.has_userinfo) {
    if (Status set = SetCredentials(text, parts.userinfo, url); !set.ok()) return set.error();
  }
  return url;
}

Status CheckProxyScheme(std::string_view proxy, std::span<const std::string_view> supported) {
  Result<ProxyUrl> parsed = ParseProxyUrl(proxy);
  if (!parsed.ok()) return parsed.error();
  if (std::find(supported.begin(), supported.end(), parsed->scheme) == supported.end()) {
    return Error("unsupported proxy scheme \"" + parsed->scheme + "\"");
  }
  return OkStatus();
}

// Everything between the scheme and the last '@' counts as credentials: it may hide too much,
// never too little.
std::string Redacted(std::string_view proxy) {
  const std::size_t at = proxy.rfind('@');
  if (at == std::string_view::npos) return std::string(proxy);
  const std::size_t scheme_end = proxy.find("://");
  const std::size_t start =
      scheme_end != std::string_view::npos && scheme_end < at ? scheme_end + 3 : 0;
  return std::string(proxy.substr(0, start)) + "***" + std::string(proxy.substr(at));
}

}  // namespace kelvarin::http

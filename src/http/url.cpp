#include "http/url.hpp"

#include <algorithm>

#include "base/strings.hpp"

namespace kelvarin::http {

namespace {

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Error BadUrl(std::string_view text, std::string_view why) {
  return Error("parse url \"" + std::string(text) + "\": " + std::string(why));
}

// Splits "host[:port]" or "[v6][:port]"; fails on an unclosed bracket or a non-numeric port.
Status SplitAuthority(std::string_view text, std::string_view authority, Url& url) {
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return BadUrl(text, "missing ']' in host");
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return BadUrl(text, "unexpected text after ']'");
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!AllDigits(port) || port.size() > 5) return BadUrl(text, "invalid port");
  if (host.empty()) return BadUrl(text, "missing host");
  url.host = strings::ToLowerAscii(host);
  url.port = std::string(port);
  return OkStatus();
}

}  // namespace

std::string Url::EffectivePort() const {
  if (!port.empty()) return port;
  return scheme == "https" ? "443" : "80";
}

std::string Url::Authority() const {
  const bool bracket = host.find(':') != std::string::npos;
  return (bracket ? "[" + host + "]" : host) + ":" + EffectivePort();
}

Result<Url> ParseUrl(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return BadUrl(text, "missing scheme");
  Url url;
  url.scheme = strings::ToLowerAscii(text.substr(0, scheme_end));
  if (url.scheme != "http" && url.scheme != "https") {
    return BadUrl(text, "unsupported scheme \"" + url.scheme + "\"");
  }
  std::string_view rest = text.substr(scheme_end + 3);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  const std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (Status split = SplitAuthority(text, authority, url); !split.ok()) return split.error();
  url.target =
      authority_end == std::string_view::npos ? "/" : std::string(rest.substr(authority_end));
  if (url.target.starts_with('?')) url.target.insert(0, "/");
  return url;
}

}  // namespace kelvarin::http

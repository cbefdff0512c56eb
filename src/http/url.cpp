/*
 * Parses http and https URLs into scheme, host, port and target, resolves references against a
 * base, and percent-encodes text for use in URLs. ParseUrl cuts off the fragment, separates the
 * authority from the target and drops userinfo before SplitAuthority checks and stores host and
 * port. ResolveReference sends references with their own scheme or host back through ParseUrl; for
 * the others it copies the base and rebuilds just the target. Failures come back as Error values.
 */
#include "http/url.hpp"

#include <algorithm>
#include <vector>

#include "base/strings.hpp"

namespace kelvarin::http {

namespace {

// An empty text passes, which IsPortText relies on to accept a URL without a port.
bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Error BadUrl(std::string_view text, std::string_view why) {
  return Error("parse url \"" + std::string(text) + "\": " + std::string(why));
}

// Splits "host[:port]" or "[v6][:port]"; fails on an unclosed bracket or a non-numeric port.
Status SplitAuthority(std::string_view text, std::string_view authority, Url& url) {
  Result<HostAndPort> split = SplitHostAndPort(authority);
  if (!split.ok()) return BadUrl(text, split.error().Message());
  if (!IsPortText(split->port)) return BadUrl(text, "invalid port");
  if (split->host.empty()) return BadUrl(text, "missing host");
  url.host = strings::ToLowerAscii(split->host);
  url.port = std::string(split->port);
  return OkStatus();
}

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// "name:" at the start, as in "https:" or "mailto:"; a relative path never starts so.
bool HasScheme(std::string_view reference) {
  const std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = reference.substr(0, colon);
  // A colon further on fails this test: "?t=a:b" gives the name "?t=a", whose '?' is no scheme
  // character. The one-character substring looks at the first character alone, so a name that
  // starts with a digit, as in "8080:x", is no scheme.
  return std::all_of(name.begin(), name.end(), IsSchemeChar) && !AllDigits(name.substr(0, 1));
}

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// "/a/b/../c/./d" as "/a/c/d"; `path` starts with '/'.
std::string RemoveDotSegments(std::string_view path) {
  const std::vector<std::string_view> segments = strings::Split(path.substr(1), '/');
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view segment = segments[i];
    const bool last = i + 1 == segments.size();
    if (segment == "." || segment == "..") {
      // A ".." with nothing left to remove is dropped, so the result cannot climb above the root:
      // "/a/../../up" pops "a", ignores the second ".." and gives "/up".
      if (segment == ".." && !kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();  // "/a/.." is the folder "/", not the file "/a"
      continue;
    }
    kept.push_back(segment);
  }
  return "/" + strings::Join(kept, "/");
}

// A path with its query, made absolute and without dot segments.
std::string NormalizedTarget(std::string_view target) {
  // The query is split off first because dots and slashes in it are data: "/a/../b?p=../c" becomes
  // "/b?p=../c".
  const std::size_t question = target.find('?');
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question);
  return RemoveDotSegments(target.substr(0, question)) + std::string(query);
}

}  // namespace

// Both views point into the text behind `authority`, which must outlive the result.
Result<HostAndPort> SplitHostAndPort(std::string_view authority) {
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return Error("unexpected text after ']'");
    // For "[::1]:81", `close` is 4: the host is the three characters from index 1, "::1", and the
    // rest, ":81", loses its colon to give "81".
    return HostAndPort{authority.substr(1, close - 1), rest.empty() ? rest : rest.substr(1)};
  }
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return HostAndPort{authority, {}};
  return HostAndPort{authority.substr(0, colon), authority.substr(colon + 1)};
}

bool IsPortText(std::string_view port) { return AllDigits(port) && port.size() <= 5; }

std::string Url::EffectivePort() const {
  if (!port.empty()) return port;
  return scheme == "https" ? "443" : "80";
}

std::string Url::Authority() const {
  // Parsing strips the brackets, so a colon in the host is what marks an IPv6 literal; without
  // brackets its colons would run into the port's.
  const bool bracket = host.find(':') != std::string::npos;
  return (bracket ? "[" + host + "]" : host) + ":" + EffectivePort();
}

std::string Url::ToString() const {
  const bool bracket = host.find(':') != std::string::npos;
  return scheme + "://" + (bracket ? "[" + host + "]" : host) + (port.empty() ? "" : ":" + port) +
         target;
}

bool SameOrigin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.EffectivePort() == b.EffectivePort();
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
  // The fragment goes first, since it may itself hold a '/', '?' or '@' that the searches below
  // would take for URL structure.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  const std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  // Taking the last '@' keeps one inside the password out of the host: "u:p@q@host" leaves "host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (Status split = SplitAuthority(text, authority, url); !split.ok()) return split.error();
  url.target =
      authority_end == std::string_view::npos ? "/" : std::string(rest.substr(authority_end));
  if (url.target.starts_with('?')) url.target.insert(0, "/");
  return url;
}

Result<Url> ResolveReference(const Url& base, std::string_view reference) {
  reference = strings::TrimSpace(reference);
  reference = reference.substr(0, reference.find('#'));
  if (HasScheme(reference)) return ParseUrl(reference);
  // This test has to come before the one for a single '/', which "//host/p" would also match.
  if (reference.starts_with("//")) return ParseUrl(base.scheme + ":" + std::string(reference));
  Url resolved = base;
  if (reference.empty()) return resolved;
  if (reference.starts_with('/')) {
    resolved.target = NormalizedTarget(reference);
  } else if (reference.starts_with('?')) {
    resolved.target = std::string(PathOf(base.target)) + std::string(reference);
  } else {
    const std::string_view base_path = PathOf(base.target);
    // Keeps everything up to and including the last slash: "/kelvarin/agent/catalogs" gives
    // "/kelvarin/agent/", to which the reference is appended before its dot segments are resolved.
    const std::string_view folder = base_path.substr(0, base_path.rfind('/') + 1);
    resolved.target = NormalizedTarget(std::string(folder) + std::string(reference));
  }
  return resolved;
}

std::string PercentEncode(std::string_view value, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    // Unsigned, since a negative `char` would make the shift below index before the start of kHex.
    // The byte 0xC3 gives kHex[12] and kHex[3], so "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' ||
                            c == '~';
    if (unreserved) {
      escaped += c;
    } else if (c == ' ' && space_as_plus) {
      escaped += '+';
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    }
  }
  return escaped;
}

std::string EscapePathSegment(std::string_view value) {
  // Dots are unreserved, so a segment of dots alone would stay a dot-segment.
  if (value.empty() || value.find_first_not_of('.') == std::string_view::npos) {
    std::string dots;
    for (std::size_t i = 0; i < value.size(); ++i) dots += "%2E";
    return dots;
  }
  return PercentEncode(value);
}

}  // namespace kelvarin::http

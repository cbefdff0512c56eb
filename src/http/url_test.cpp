/*
 * Checks URL parsing, rejection, reference resolution and origin comparison with tables of inputs
 * and expected results. The tests share no state and can run in any order. The last two call
 * value() on parsed inputs without checking them first, so the base URL and both URLs of an origin
 * row must be ones that ParseUrl accepts.
 */
#include "http/url.hpp"

#include <gtest/gtest.h>

namespace kelvarin::http {
namespace {

TEST(HttpUrl, SplitsTheParts) {
  struct Case {
    std::string text, scheme, host, port, target, authority;
  };
  const Case cases[] = {
      {"https://api.example.com/kelvarin/x?y=1", "https", "api.example.com", "", "/kelvarin/x?y=1",
       "api.example.com:443"},
      {"http://127.0.0.1:8080", "http", "127.0.0.1", "8080", "/", "127.0.0.1:8080"},
      {"HTTP://Example.COM?q", "http", "example.com", "", "/?q", "example.com:80"},
      {"https://user:pw@host:9/p#frag", "https", "host", "9", "/p", "host:9"},
      {"http://[::1]:81/a", "http", "::1", "81", "/a", "[::1]:81"},
      {"https://[fe80::1]/", "https", "fe80::1", "", "/", "[fe80::1]:443"},
  };
  for (const Case& c : cases) {
    Result<Url> url = ParseUrl(c.text);
    // ASSERT rather than EXPECT, because the lines below read the parsed value, which a failed
    // result does not have.
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().Message();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
    EXPECT_EQ(url->Authority(), c.authority) << c.text;
  }
}

TEST(HttpUrl, RefusesWhatCannotBeSent) {
  // Each text fails for its own reason, in turn: no "://", a scheme other than http or https, an
  // empty host, a port that is not digits, an unclosed bracket and a port of six digits.
  for (const char* text : {"example.com/path", "ftp://example.com/", "http:///path",
                           "http://host:port/", "http://[::1/", "http://host:123456/"}) {
    Result<Url> url = ParseUrl(text);
    ASSERT_FALSE(url.ok()) << text;
    EXPECT_NE(url.error().Message().find(text), std::string::npos) << url.error().Message();
  }
}

TEST(HttpUrl, ResolvesReferencesAgainstTheBase) {
  const Url base = ParseUrl("https://api.test:8443/kelvarin/agent/catalogs?x=1").value();
  // Relative rows start from the folder "/kelvarin/agent/". It gives "../../../../up" two folders
  // to remove, so the last two ".." have no effect and the result is "/up".
  const std::pair<const char*, const char*> cases[] = {
      {"http://other.test/p", "http://other.test/p"},
      {"HTTPS://Other.Test:9/p?q#frag", "https://other.test:9/p?q"},
      {"//cdn.test/file", "https://cdn.test/file"},
      {"/root?y=2", "https://api.test:8443/root?y=2"},
      {"?y=2", "https://api.test:8443/kelvarin/agent/catalogs?y=2"},
      {"configs", "https://api.test:8443/kelvarin/agent/configs"},
      {"../v2/catalogs", "https://api.test:8443/kelvarin/v2/catalogs"},
      {"./", "https://api.test:8443/kelvarin/agent/"},
      {"../../../../up", "https://api.test:8443/up"},
      {"/a/./b/../c", "https://api.test:8443/a/c"},
      {"", "https://api.test:8443/kelvarin/agent/catalogs?x=1"},
      {"  /trimmed  ", "https://api.test:8443/trimmed"},
      {"a:b", ""},  // a scheme of its own, which is no http URL
      {"ftp://files.test/", ""},
  };
  for (const auto& [reference, expected] : cases) {
    Result<Url> resolved = ResolveReference(base, reference);
    // A failed resolution is turned into "", so the rows that expect "" are the references that
    // must be refused.
    EXPECT_EQ(resolved.ok() ? resolved->ToString() : "", expected) << reference;
  }
}

TEST(HttpUrl, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The second row differs in host case and writes out the default port 443. In the last row both
  // sides have the same host and port 443, so the scheme alone decides.
  const Case cases[] = {
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b?c", true},
      {"https://api.test/", "https://API.test:443/x", true},
      {"http://127.0.0.1:8080/", "http://localhost:8080/", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
      {"http://api.test/", "https://api.test/", false},
      {"http://api.test:443/", "https://api.test/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameOrigin(ParseUrl(c.a).value(), ParseUrl(c.b).value()), c.same)
        << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace kelvarin::http

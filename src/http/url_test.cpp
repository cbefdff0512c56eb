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
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().Message();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
    EXPECT_EQ(url->Authority(), c.authority) << c.text;
  }
}

TEST(HttpUrl, RefusesWhatCannotBeSent) {
  for (const char* text : {"example.com/path", "ftp://example.com/", "http:///path",
                           "http://host:port/", "http://[::1/", "http://host:123456/"}) {
    Result<Url> url = ParseUrl(text);
    ASSERT_FALSE(url.ok()) << text;
    EXPECT_NE(url.error().Message().find(text), std::string::npos) << url.error().Message();
  }
}

}  // namespace
}  // namespace kelvarin::http

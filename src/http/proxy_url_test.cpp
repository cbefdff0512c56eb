#include "http/proxy_url.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kelvarin::http {
namespace {

TEST(HttpProxyUrl, SplitsTheParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* authority;
    bool has_credentials;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"http://proxy.corp:3128", "http", "proxy.corp:3128", false, "", ""},
      {"HTTP://Proxy.Corp/", "http", "proxy.corp:80", false, "", ""},
      {"https://proxy.corp", "https", "proxy.corp:443", false, "", ""},
      {"socks5://127.0.0.1", "socks5", "127.0.0.1:1080", false, "", ""},
      {"http://user:secret@proxy:8080", "http", "proxy:8080", true, "user", "secret"},
      {"http://do%6Dain%5Cuser:p%40ss%3Aword@proxy:8080", "http", "proxy:8080", true,
       "domain\\user", "p@ss:word"},
      {"http://a%20b@proxy:1", "http", "proxy:1", true, "a b", ""},
      {"http://:only-password@proxy:1", "http", "proxy:1", true, "", "only-password"},
      {"http://us@er:p@ss@proxy:1", "http", "proxy:1", true, "us@er", "p@ss"},
      {"http://u:p@[fd00::1]:3128", "http", "[fd00::1]:3128", true, "u", "p"},
  };
  for (const Case& c : cases) {
    Result<ProxyUrl> url = ParseProxyUrl(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().Message();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->Authority(), c.authority) << c.text;
    EXPECT_EQ(url->has_credentials, c.has_credentials) << c.text;
    EXPECT_EQ(url->user, c.user) << c.text;
    EXPECT_EQ(url->password, c.password) << c.text;
  }
}

TEST(HttpProxyUrl, ErrorsNeverShowTheCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@proxy:port", "invalid port"},
      {"http://user:secret@", "missing host"},
      {"http://user:secret@[fd00::1", "missing ']'"},
      {"http://user:secr%zzet@proxy:1", "invalid percent-encoding"},
      {"http://user:secret%4@proxy:1", "invalid percent-encoding"},
      {"user:secret@proxy:1", "missing scheme"},
  };
  for (const auto& [text, why] : cases) {
    Result<ProxyUrl> url = ParseProxyUrl(text);
    ASSERT_FALSE(url.ok()) << text;
    const std::string& message = url.error().Message();
    EXPECT_NE(message.find(why), std::string::npos) << message;
    EXPECT_EQ(message.find("secr"), std::string::npos) << message;
    EXPECT_EQ(message.find("user"), std::string::npos) << message;
  }
}

TEST(HttpProxyUrl, RedactedHidesEverythingBeforeTheHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://proxy:3128", "http://proxy:3128"},
      {"http://user:secret@proxy:3128/", "http://***@proxy:3128/"},
      {"http://us@er:p@ss@proxy:1", "http://***@proxy:1"},
      {"user:secret@proxy:1", "***@proxy:1"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(Redacted(text), shown) << text;
}

TEST(HttpProxyUrl, CheckProxySchemeNamesTheSchemeItRefuses) {
  constexpr std::array<std::string_view, 1> kOnlyHttp = {"http"};
  EXPECT_TRUE(CheckProxyScheme("http://u:p@proxy:1", kOnlyHttp).ok());
  const Status refused = CheckProxyScheme("SOCKS5://user:secret@proxy:1080", kOnlyHttp);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), R"(unsupported proxy scheme "socks5")");
}

}  // namespace
}  // namespace kelvarin::http

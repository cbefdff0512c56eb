#include "http/proxy.hpp"

#include <gtest/gtest.h>

namespace kelvarin::http {
namespace {

std::optional<SelectedProxy> Select(const platform::EnvironmentMap& environment,
                                    const std::string& url) {
  return ProxySelector(ProxySettingsFromEnvironment(environment)).For(ParseUrl(url).value());
}

std::optional<std::string> ProxyFor(const platform::EnvironmentMap& environment,
                                    const std::string& url) {
  const std::optional<SelectedProxy> proxy = Select(environment, url);
  return proxy ? std::optional<std::string>(proxy->url) : std::nullopt;
}

TEST(HttpProxy, ChoosesTheVariableOfTheScheme) {
  struct Case {
    const char* name;
    platform::EnvironmentMap environment;
    const char* url;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"https uses HTTPS_PROXY",
       {{"HTTPS_PROXY", "http://p:1"}, {"HTTP_PROXY", "http://q:2"}},
       "https://api.test/",
       "http://p:1"},
      {"http uses HTTP_PROXY",
       {{"HTTPS_PROXY", "http://p:1"}, {"HTTP_PROXY", "http://q:2"}},
       "http://api.test/",
       "http://q:2"},
      {"lower case is read", {{"https_proxy", "http://p:1"}}, "https://api.test/", "http://p:1"},
      {"upper case wins",
       {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:1"}},
       "https://api.test/",
       "http://upper:1"},
      {"no scheme means http",
       {{"HTTPS_PROXY", "proxy.corp:3128"}},
       "https://api.test/",
       "http://proxy.corp:3128"},
      {"ALL_PROXY is never read",
       {{"ALL_PROXY", "http://all:1"}, {"all_proxy", "http://a:1"}},
       "https://api.test/",
       std::nullopt},
      {"https does not use HTTP_PROXY",
       {{"HTTP_PROXY", "http://q:2"}},
       "https://api.test/",
       std::nullopt},
      {"CGI ignores HTTP_PROXY",
       {{"HTTP_PROXY", "http://q:2"}, {"REQUEST_METHOD", "GET"}},
       "http://api.test/",
       std::nullopt},
      {"CGI keeps HTTPS_PROXY",
       {{"HTTPS_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}},
       "https://api.test/",
       "http://p:1"},
      {"empty REQUEST_METHOD is no CGI",
       {{"HTTP_PROXY", "http://q:2"}, {"REQUEST_METHOD", ""}},
       "http://api.test/",
       "http://q:2"},
      {"nothing set", {}, "https://api.test/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProxyFor(c.environment, c.url), c.proxy) << c.name;
  }
}

TEST(HttpProxy, NoProxyExcludesMatchingHosts) {
  struct Case {
    const char* no_proxy;
    const char* url;
    bool direct;
  };
  const Case cases[] = {
      {"", "https://api.test/", false},
      {"*", "https://api.test/", true},
      {"api.test", "https://api.test/", true},
      {"api.test", "https://eu.api.test/", true},
      {"api.test", "https://notapi.test/", false},
      {".api.test", "https://api.test/", false},
      {".api.test", "https://eu.api.test/", true},
      {"*.api.test", "https://api.test/", false},
      {"*.api.test", "https://eu.api.test/", true},
      {"API.Test", "https://api.test/", true},
      {" other.test , api.test ", "https://api.test/", true},
      {"api.test:443", "https://api.test/", true},
      {"api.test:8443", "https://api.test/", false},
      {"api.test:8443", "https://api.test:8443/", true},
      {"10.0.0.0/8", "https://10.1.2.3/", true},
      {"10.0.0.0/8", "https://11.1.2.3/", false},
      {"10.1.2.3", "https://10.1.2.3/", true},
      {"10.1.2.3:443", "https://10.1.2.3/", true},
      {"10.1.2.3:80", "https://10.1.2.3/", false},
      {"[fd00::1]:443", "https://[fd00::1]/", true},
      {"fd00::/16", "https://[fd00::9]/", true},
      {"0.1", "https://10.0.0.1/", false},
      {"2.3", "https://10.1.2.3/", false},
      {".0.1", "https://10.0.0.1/", false},
      {"0.1:443", "https://10.0.0.1/", false},
      {"0.1", "https://host.0.1/", true},
      {"0.1", "https://[::ffff:10.0.0.1]/", false},
      {"other.test", "http://localhost:8080/", true},
      {"other.test", "http://127.0.0.1:8080/", true},
      {"other.test", "http://127.9.9.9/", true},
      {"other.test", "http://[::1]:81/", true},
  };
  for (const Case& c : cases) {
    const platform::EnvironmentMap environment{
        {"HTTPS_PROXY", "http://p:1"}, {"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", c.no_proxy}};
    EXPECT_EQ(!ProxyFor(environment, c.url).has_value(), c.direct)
        << "NO_PROXY=" << c.no_proxy << " url=" << c.url;
  }
}

TEST(HttpProxy, NamesTheVariableThatChoseTheProxy) {
  const std::pair<platform::EnvironmentMap, const char*> cases[] = {
      {{{"HTTPS_PROXY", "http://p:1"}}, "HTTPS_PROXY"},
      {{{"https_proxy", "http://p:1"}}, "https_proxy"},
  };
  for (const auto& [environment, variable] : cases) {
    const std::optional<SelectedProxy> proxy = Select(environment, "https://api.test/");
    ASSERT_TRUE(proxy) << variable;
    EXPECT_EQ(proxy->variable, variable);
  }
}

TEST(HttpProxy, LowerCaseNoProxyIsRead) {
  const platform::EnvironmentMap environment{{"HTTPS_PROXY", "http://p:1"},
                                             {"no_proxy", "api.test"}};
  EXPECT_FALSE(ProxyFor(environment, "https://api.test/"));
  EXPECT_TRUE(ProxyFor(environment, "https://other.test/"));
}

}  // namespace
}  // namespace kelvarin::http

// What only the WinHTTP transport does: it speaks to http proxies only.
#include <gtest/gtest.h>

#include "http/client.hpp"
#include "http/platform_transport.hpp"

namespace kelvarin::http {
namespace {

TEST(WinHttpTransport, RefusesProxiesItCannotSpeakTo) {
  Result<std::shared_ptr<Transport>> transport = NewPlatformTransport({"kelvarin/test", {}});
  ASSERT_TRUE(transport.ok()) << transport.error().Message();
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@proxy.test:3128", ""},
      {"https://user:secret@proxy.test:3128", R"(unsupported proxy scheme "https")"},
      {"socks5://user:secret@proxy.test:1080", R"(unsupported proxy scheme "socks5")"},
      {"socks4://proxy.test:1080", R"(unsupported proxy scheme "socks4")"},
  };
  for (const auto& [proxy, refusal] : cases) {
    const Status supported = (*transport)->SupportsProxy(proxy);
    EXPECT_EQ(supported.ok() ? "" : supported.error().Message(), refusal) << proxy;
  }
}

TEST(WinHttpTransport, ASocksProxyIsOneClearErrorAndNoAttempt) {
  Result<std::shared_ptr<Transport>> transport = NewPlatformTransport({"kelvarin/test", {}});
  ASSERT_TRUE(transport.ok()) << transport.error().Message();
  RetryOptions retry;
  int waits = 0;
  retry.sleep = [&](std::chrono::nanoseconds) { ++waits; };
  auto client = Client::NewWithTransport(*transport, "kelvarin/test", retry, [] {
    return platform::EnvironmentMap{{"HTTPS_PROXY", "socks5://user:secret@proxy.test:1080"}};
  });
  Result<Response> response =
      client->Do(Context::Background(), {"GET", "https://backend.test/kelvarin/x", {}, ""});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(
      response.error().Message(),
      R"(GET https://backend.test/kelvarin/x: unsupported proxy scheme "socks5" in HTTPS_PROXY)");
  EXPECT_EQ(waits, 0);
}

}  // namespace
}  // namespace kelvarin::http

// What only the libcurl transport does: it speaks to https and SOCKS proxies too.
#include <gtest/gtest.h>

#include "http/platform_transport.hpp"

namespace kelvarin::http {
namespace {

TEST(CurlTransport, SpeaksToTheProxiesCurlKnows) {
  Result<std::shared_ptr<Transport>> transport = NewPlatformTransport({"kelvarin/test", {}});
  ASSERT_TRUE(transport.ok()) << transport.error().Message();
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@proxy.test:3128", ""},
      {"https://user:secret@proxy.test:3128", ""},
      {"socks5h://proxy.test", ""},
      {"socks4a://proxy.test", ""},
      {"gopher://user:secret@proxy.test:70", R"(unsupported proxy scheme "gopher")"},
  };
  for (const auto& [proxy, refusal] : cases) {
    const Status supported = (*transport)->SupportsProxy(proxy);
    EXPECT_EQ(supported.ok() ? "" : supported.error().Message(), refusal) << proxy;
  }
}

}  // namespace
}  // namespace kelvarin::http

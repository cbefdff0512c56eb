#include <gtest/gtest.h>

#include "http/proxy.hpp"

namespace kelvarin::http {
namespace {

TEST(ProxyWinTest, ProxyVariablesAreFoundWhateverTheirCase) {
  const ProxySettings proxy =
      ProxySettingsFromEnvironment({{"Http_Proxy", "http://proxy.example:3128"},
                                    {"Https_Proxy", "http://s:1"},
                                    {"No_Proxy", "x"}});
  EXPECT_EQ(proxy.http_proxy.value, "http://proxy.example:3128");
  EXPECT_EQ(proxy.https_proxy.value, "http://s:1");
  EXPECT_EQ(proxy.no_proxy, "x");
}

}  // namespace
}  // namespace kelvarin::http

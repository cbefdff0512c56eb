#include <gtest/gtest.h>

#include "http/proxy.hpp"

namespace kelvarin::http {
namespace {

// Names differing in case are different variables here: an empty upper-case one falls back to
// the lower-case one.
TEST(ProxyPosixTest, AnEmptyUpperCaseVariableFallsBack) {
  const ProxySettings settings = ProxySettingsFromEnvironment(
      {{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:1"}, {"no_proxy", "x"}});
  EXPECT_EQ(settings.https_proxy.value, "http://lower:1");
  EXPECT_EQ(settings.https_proxy.name, "https_proxy");
  EXPECT_EQ(settings.no_proxy, "x");
  EXPECT_EQ(settings.http_proxy.value, "");
}

}  // namespace
}  // namespace kelvarin::http

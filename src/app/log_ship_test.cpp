#include "app/log_ship.hpp"

#include <gtest/gtest.h>

#include "base/base64url.hpp"
#include "config/deployment.hpp"

namespace kelvarin::app {
namespace {

std::string TokenFrom(std::string_view issuer) {
  return "h." + base64url::EncodeUnpadded(R"({"iss":")" + std::string(issuer) + R"("})") + ".s";
}

TEST(LogShipTest, TargetFollowsTheTokensIssuer) {
  for (const auto& region : config::deployment::kRegions) {
    const LogShipTarget target = deriveLogShip(region.api_base_url);
    EXPECT_EQ(target.endpoint, region.log_endpoint);
    EXPECT_EQ(target.label, region.label);
  }
  EXPECT_TRUE(deriveLogShip("http://127.0.0.1:18080/kelvarin").endpoint.empty());
  EXPECT_TRUE(deriveLogShip("not a url").label.empty());

  config::Config config = config::NewFromEnvironment({}).config;
  const std::string eu = TokenFrom(config::deployment::kRegions[0].api_base_url);
  EXPECT_EQ(resolveLogShip(eu, config).label, "prod-eu");
  config.LogShipURL = "https://logs.local.example";
  config.KelvarinAPIBaseUrl = "https://moved.example/kelvarin";
  const LogShipTarget configured = resolveLogShip(eu, config);
  EXPECT_EQ(configured.endpoint, "https://logs.local.example");
  EXPECT_EQ(configured.label, "prod-eu") << "the label comes from the token, not the base URL";
  const LogShipTarget unknown = resolveLogShip(TokenFrom("https://other.example/kelvarin"), config);
  EXPECT_EQ(unknown.endpoint, "https://logs.local.example");
  EXPECT_EQ(unknown.label, "");
}

}  // namespace
}  // namespace kelvarin::app

/*
 * Checks how a token's issuer is turned into a log endpoint and label, and how a configured
 * address overrides the endpoint alone. Expected values are read from the deployment's region
 * table, so the tests follow its content, though they depend on the order of its entries.
 */
#include "app/log_ship.hpp"

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "config/deployment.hpp"
#include "http/url.hpp"
#include "support/unsigned_token.hpp"

namespace kelvarin::app {
namespace {

std::string TokenFrom(std::string_view issuer) {
  return testing::UnsignedToken(R"({"iss":")" + std::string(issuer) + R"("})");
}

TEST(LogShipTest, TargetFollowsTheTokensIssuer) {
  for (const auto& region : config::deployment::kRegions) {
    const LogShipTarget target = DeriveLogShip(region.api_base_url);
    EXPECT_EQ(target.endpoint, region.log_endpoint);
    EXPECT_EQ(target.label, region.label);
  }
  // A valid URL outside the table and a text that is no URL both give an empty target, not an
  // error.
  EXPECT_TRUE(DeriveLogShip("http://127.0.0.1:18080/kelvarin").endpoint.empty());
  EXPECT_TRUE(DeriveLogShip("not a url").label.empty());

  config::Config config = config::NewFromEnvironment({}).config;
  // The label expected below ties this test to the table's first entry.
  const std::string eu = TokenFrom(config::deployment::kRegions[0].api_base_url);
  EXPECT_EQ(ResolveLogShip(eu, config).label, "prod-eu");
  config.LogShipURL = "https://logs.local.example";
  config.KelvarinAPIBaseUrl = "https://moved.example/kelvarin";
  const LogShipTarget configured = ResolveLogShip(eu, config);
  EXPECT_EQ(configured.endpoint, "https://logs.local.example");
  EXPECT_EQ(configured.label, "prod-eu") << "the label comes from the token, not the base URL";
  // The configured endpoint survives an unknown issuer, but no label can be derived.
  const LogShipTarget unknown = ResolveLogShip(TokenFrom("https://other.example/kelvarin"), config);
  EXPECT_EQ(unknown.endpoint, "https://logs.local.example");
  EXPECT_EQ(unknown.label, "");
}

TEST(LogShipTest, HostMatchIsExactIncludingCaseAndPort) {
  const config::deployment::BackendRegion& us = config::deployment::kRegions[2];
  const std::string host = http::ParseUrl(us.api_base_url).value().host;
  // Path, query, user name and scheme are ignored. Upper case, an explicit ":443" and a longer
  // host each change the host text and so match nothing, even though ":443" is the default port of
  // https.
  const std::pair<std::string, std::string> cases[] = {
      {"https://" + host + "/another/path?x=1", std::string(us.label)},
      {"https://operator@" + host + "/kelvarin", std::string(us.label)},
      {"http://" + host + "/kelvarin", std::string(us.label)},
      {"https://" + strings::ToUpperForAsciiMatch(host) + "/kelvarin", ""},
      {"https://" + host + ":443/kelvarin", ""},
      {"https://" + host + ".other/kelvarin", ""},
  };
  for (const auto& [issuer, label] : cases) {
    const LogShipTarget target = DeriveLogShip(issuer);
    EXPECT_EQ(target.label, label) << issuer;
    EXPECT_EQ(target.endpoint, label.empty() ? "" : us.log_endpoint) << issuer;
  }
}

}  // namespace
}  // namespace kelvarin::app

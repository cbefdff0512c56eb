#include "http/ip_address.hpp"

#include <gtest/gtest.h>

namespace kelvarin::http {
namespace {

TEST(HttpIpAddress, ParsesBothFamilies) {
  struct Case {
    const char* text;
    bool valid, v4, loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true, true},
      {"127.255.1.2", true, true, true},
      {"10.1.2.3", true, true, false},
      {"::1", true, false, true},
      {"::", true, false, false},
      {"fe80::1:2", true, false, false},
      {"::ffff:127.0.0.1", true, true, true},
      {"1:2:3:4:5:6:7:8", true, false, false},
      {"256.1.1.1", false, false, false},
      {"1.2.3", false, false, false},
      {"01.2.3.4", false, false, false},
      {"1::2::3", false, false, false},
      {"1:2:3:4:5:6:7:8:9", false, false, false},
      {"example.com", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    const std::optional<IpAddress> address = ParseIp(c.text);
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (!address) continue;
    EXPECT_EQ(address->is_v4, c.v4) << c.text;
    EXPECT_EQ(address->IsLoopback(), c.loopback) << c.text;
  }
  EXPECT_EQ(ParseIp("::ffff:10.0.0.1"), ParseIp("10.0.0.1"));
}

TEST(HttpIpAddress, CidrContainsOnlyItsRange) {
  struct Case {
    const char* network;
    const char* address;
    bool contained;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/24", "192.168.1.255", true},
      {"192.168.1.0/24", "192.168.2.0", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"0.0.0.0/0", "::2", false},
      {"fd00::/8", "fdab::1", true},
      {"fd00::/8", "fe00::1", false},
      {"10.1.2.3/32", "10.1.2.3", true},
      {"10.1.2.3/32", "10.1.2.4", false},
  };
  for (const Case& c : cases) {
    const std::optional<IpNetwork> network = ParseCidr(c.network);
    ASSERT_TRUE(network) << c.network;
    EXPECT_EQ(network->Contains(*ParseIp(c.address)), c.contained) << c.network << " " << c.address;
  }
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "fd00::/129", "x/8", "10.0.0.0/"}) {
    EXPECT_FALSE(ParseCidr(bad)) << bad;
  }
}

}  // namespace
}  // namespace kelvarin::http

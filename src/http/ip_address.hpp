// IPv4 and IPv6 literals and CIDR ranges, for matching hosts against the proxy exclusions.
// IPv4 addresses are held in their IPv4-mapped IPv6 form so both families compare alike.
// Pure functions, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvarin::http {

struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  bool is_v4 = false;

  bool operator==(const IpAddress&) const = default;
  // 127.0.0.0/8 and ::1.
  bool IsLoopback() const;
};

// Dotted-quad IPv4 ("10.0.0.1") or IPv6 ("::1", "fe80::1", "::ffff:1.2.3.4"); no zones.
std::optional<IpAddress> ParseIp(std::string_view text);

struct IpNetwork {
  IpAddress base;
  int prefix_bits = 0;  // counted over the 128-bit form

  bool Contains(const IpAddress& address) const;
};

// "10.0.0.0/8" or "fd00::/8".
std::optional<IpNetwork> ParseCidr(std::string_view text);

}  // namespace kelvarin::http

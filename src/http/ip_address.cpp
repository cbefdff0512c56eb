#include "http/ip_address.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/strings.hpp"

namespace kelvarin::http {

namespace {

constexpr int kV4MappedPrefixBits = 96;

std::optional<unsigned> ParseNumber(std::string_view text, int base, unsigned max) {
  if (text.empty() || text.size() > (base == 10 ? 3u : 4u)) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<std::array<std::uint8_t, 4>> ParseV4Bytes(std::string_view text) {
  const std::vector<std::string_view> parts = strings::Split(text, '.');
  if (parts.size() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    // A leading zero would be read as octal by some resolvers; refuse it as Go does.
    if (parts[i].size() > 1 && parts[i][0] == '0') return std::nullopt;
    const std::optional<unsigned> value = ParseNumber(parts[i], 10, 255);
    if (!value) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(*value);
  }
  return bytes;
}

IpAddress MappedV4(const std::array<std::uint8_t, 4>& v4) {
  IpAddress address;
  address.bytes[10] = 0xff;
  address.bytes[11] = 0xff;
  for (std::size_t i = 0; i < 4; ++i) address.bytes[12 + i] = v4[i];
  address.is_v4 = true;
  return address;
}

// Appends the 16-bit groups of one side of "::"; an IPv4 tail counts as two groups.
bool ParseGroups(std::string_view text, bool allow_v4_tail, std::vector<std::uint8_t>& out) {
  if (text.empty()) return true;
  const std::vector<std::string_view> groups = strings::Split(text, ':');
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (allow_v4_tail && i + 1 == groups.size() && groups[i].find('.') != std::string_view::npos) {
      const auto v4 = ParseV4Bytes(groups[i]);
      if (!v4) return false;
      out.insert(out.end(), v4->begin(), v4->end());
      return true;
    }
    const std::optional<unsigned> value = ParseNumber(groups[i], 16, 0xffff);
    if (!value) return false;
    out.push_back(static_cast<std::uint8_t>(*value >> 8));
    out.push_back(static_cast<std::uint8_t>(*value & 0xff));
  }
  return true;
}

std::optional<IpAddress> ParseV6(std::string_view text) {
  const std::size_t gap = text.find("::");
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
  if (gap == std::string_view::npos) {
    if (!ParseGroups(text, true, head) || head.size() != 16) return std::nullopt;
  } else {
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    if (!ParseGroups(text.substr(0, gap), false, head)) return std::nullopt;
    if (!ParseGroups(text.substr(gap + 2), true, tail)) return std::nullopt;
    if (head.size() + tail.size() > 14) return std::nullopt;
  }
  IpAddress address;
  std::copy(head.begin(), head.end(), address.bytes.begin());
  std::copy(tail.begin(), tail.end(),
            address.bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
  // ::ffff:a.b.c.d is the IPv4 address a.b.c.d.
  address.is_v4 = std::all_of(address.bytes.begin(), address.bytes.begin() + 10,
                              [](std::uint8_t b) { return b == 0; }) &&
                  address.bytes[10] == 0xff && address.bytes[11] == 0xff;
  return address;
}

}  // namespace

bool IpAddress::IsLoopback() const {
  if (is_v4) return bytes[12] == 127;
  IpAddress loopback;
  loopback.bytes[15] = 1;
  return *this == loopback;
}

std::optional<IpAddress> ParseIp(std::string_view text) {
  if (const auto v4 = ParseV4Bytes(text)) return MappedV4(*v4);
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  return ParseV6(text);
}

bool IpNetwork::Contains(const IpAddress& address) const {
  if (address.is_v4 != base.is_v4) return false;
  for (int bit = 0; bit < prefix_bits; ++bit) {
    const std::size_t index = static_cast<std::size_t>(bit / 8);
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    if ((address.bytes[index] & mask) != (base.bytes[index] & mask)) return false;
  }
  return true;
}

std::optional<IpNetwork> ParseCidr(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<IpAddress> base = ParseIp(text.substr(0, slash));
  if (!base) return std::nullopt;
  const unsigned max_bits = base->is_v4 ? 32 : 128;
  const std::optional<unsigned> bits = ParseNumber(text.substr(slash + 1), 10, max_bits);
  if (!bits) return std::nullopt;
  const int prefix = static_cast<int>(*bits) + (base->is_v4 ? kV4MappedPrefixBits : 0);
  return IpNetwork{*base, prefix};
}

}  // namespace kelvarin::http

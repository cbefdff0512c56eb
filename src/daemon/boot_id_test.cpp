/*
 * Replaces the random source with predictable ones, so that the exact text of an id and of a
 * failure can be compared.
 */
#include "daemon/boot_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelvarin::daemon {
namespace {

// Gives a source whose bytes start at first and grow by step, wrapping at 256. From 0x01 in steps
// of 0x11 the fifteenth byte is 0xef and the sixteenth wraps to 0x00, hence the final 00.
RandomSource Filling(std::uint8_t first, std::uint8_t step) {
  return [first, step](std::span<std::uint8_t> buffer) -> Status {
    std::uint8_t value = first;
    for (std::uint8_t& byte : buffer) {
      byte = value;
      value = static_cast<std::uint8_t>(value + step);
    }
    return {};
  };
}

TEST(DaemonBootIdTest, SixteenBytesBecomeLowerCaseHexHighNibbleFirst) {
  struct Case {
    RandomSource random;
    std::string expected;
  };
  const Case cases[] = {
      {Filling(0x00, 0x00), std::string(32, '0')},
      {Filling(0xff, 0x00), std::string(32, 'f')},
      {Filling(0x01, 0x11), "0112233445566778899aabbccddeef00"},
      {Filling(0xa5, 0x00), "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5"},
  };
  for (const Case& c : cases) {
    auto id = MintBootID(c.random);
    ASSERT_TRUE(id.ok()) << id.error().Message();
    EXPECT_EQ(*id, c.expected);
  }
}

TEST(DaemonBootIdTest, AFailingSourceIsWrapped) {
  auto id = MintBootID([](std::span<std::uint8_t>) -> Status { return Error("no entropy"); });
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().Message(), "mint boot-id: no entropy");
}

}  // namespace
}  // namespace kelvarin::daemon

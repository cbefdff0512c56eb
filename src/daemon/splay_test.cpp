#include "daemon/splay.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kelvarin::daemon {
namespace {

using namespace std::chrono_literals;

TEST(SplayTest, StaysWithinTenPercentOfThePeriodAndFiveMinutes) {
  const struct {
    Clock::Duration period;
    Clock::Duration window;
  } cases[] = {
      {1s, 100ms}, {5min, 30s}, {30min, 3min}, {24h, 5min}, {0s, 0s}, {-1min, 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.period.count()));
    for (const char* device :
         {"device-1", "device-2", "", "4c4c4544-0036-3510-8052-b7c04f4e4432"}) {
      const Clock::Duration offset = Splay(device, c.period);
      EXPECT_GE(offset, 0s);
      if (c.window > 0s) {
        EXPECT_LT(offset, c.window) << device;
      } else {
        EXPECT_EQ(offset, 0s);
      }
      EXPECT_EQ(offset, Splay(device, c.period)) << "the same after every restart";
    }
  }
}

// A fleet that starts together is spread over the whole window: 10,000 device ids fall into ten
// equal slices of it, each holding its share within a margin a biased hash would break.
TEST(SplayTest, AFleetIsSpreadEvenlyOverTheWindow) {
  constexpr int kDevices = 10000;
  constexpr Clock::Duration kPeriod = 30min;
  std::array<int, 10> slices{};
  for (int i = 0; i < kDevices; ++i) {
    const Clock::Duration offset = Splay("device-" + std::to_string(i), kPeriod);
    ++slices.at(static_cast<std::size_t>(offset * 10 / (kPeriod / 10)));
  }
  for (std::size_t slice = 0; slice < slices.size(); ++slice) {
    EXPECT_NEAR(slices[slice], kDevices / 10, 150) << "slice " << slice;
  }
}

}  // namespace
}  // namespace kelvarin::daemon

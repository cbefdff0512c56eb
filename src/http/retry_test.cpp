#include "http/retry.hpp"

#include <gtest/gtest.h>

namespace kelvarin::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(HttpRetry, WaitsGrowFromHalfTheCeilingToJustBelowIt) {
  struct Case {
    int retry;
    milliseconds low, high;  // [low, high)
  };
  const Case cases[] = {
      {1, milliseconds(100), milliseconds(200)},   {2, milliseconds(200), milliseconds(400)},
      {3, milliseconds(400), milliseconds(800)},   {4, milliseconds(800), milliseconds(1600)},
      {5, milliseconds(1500), milliseconds(3000)}, {9, milliseconds(1500), milliseconds(3000)},
  };
  for (const Case& c : cases) {
    std::uint64_t bound_seen = 0;
    const auto lowest = [&](std::uint64_t bound) {
      bound_seen = bound;
      return std::uint64_t{0};
    };
    const auto highest = [](std::uint64_t bound) { return bound - 1; };
    EXPECT_EQ(RetryWait(c.retry, lowest), nanoseconds(c.low)) << c.retry;
    EXPECT_EQ(bound_seen, static_cast<std::uint64_t>(nanoseconds(c.low).count())) << c.retry;
    EXPECT_EQ(RetryWait(c.retry, highest), nanoseconds(c.high) - nanoseconds(1)) << c.retry;
  }
}

TEST(HttpRetry, DefaultRandomStaysBelowTheBound) {
  const auto random = RetryOptions::SystemRandom();
  for (std::uint64_t bound : {1u, 2u, 7u, 1000u}) {
    for (int i = 0; i < 200; ++i) EXPECT_LT(random(bound), bound);
  }
}

}  // namespace
}  // namespace kelvarin::http

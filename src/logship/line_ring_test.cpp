#include "logship/line_ring.hpp"

#include <gtest/gtest.h>

namespace kelvarin::logship {
namespace {

using Lines = std::vector<std::string>;

// Pushes and takes interleaved so that the oldest line sits at every slot in turn, including
// after the ring has wrapped and dropped lines.
TEST(LineRingTest, KeepsTheNewestLinesInOrderAcrossWrapsAndPartialTakes) {
  LineRing ring(3);
  const struct {
    Lines push;
    std::size_t take;
    Lines dropped;
    Lines taken;
  } steps[] = {
      {{"1", "2"}, 1, {}, {"1"}}, {{"3", "4", "5"}, 0, {"2"}, {}},
      {{}, 2, {}, {"3", "4"}},    {{"6", "7", "8", "9"}, 5, {"5", "6"}, {"7", "8", "9"}},
      {{"10"}, 3, {}, {"10"}},
  };
  for (const auto& step : steps) {
    Lines dropped;
    for (const std::string& line : step.push) {
      std::string freed = ring.Push(line);
      if (!freed.empty()) dropped.push_back(std::move(freed));
    }
    Lines taken;
    ring.TakeOldest(step.take, taken);
    EXPECT_EQ(dropped, step.dropped);
    EXPECT_EQ(taken, step.taken);
  }
  EXPECT_EQ(ring.size(), 0U);
}

}  // namespace
}  // namespace kelvarin::logship

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace kelvarin::config {
namespace {

// Variable names are case-sensitive here: `log_level` is not LOG_LEVEL.
TEST(ConfigPosixTest, DifferentlyCasedNamesAreIgnored) {
  EXPECT_EQ(NewFromEnvironment({{"log_level", "debug"}}).config.LogLevel, "info");
}

}  // namespace
}  // namespace kelvarin::config

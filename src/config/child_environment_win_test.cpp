/*
 * Checks that key lookup ignores case on Windows: two of the three oddly cased entries are
 * secrets, so erasing them leaves only Log_Level.
 */
#include <gtest/gtest.h>

#include "config/child_environment.hpp"
#include "config/config.hpp"

namespace kelvarin::config {
namespace {

TEST(EnvironmentNamesWinTest, SettingsAndSecretsAreFoundWhateverTheirCase) {
  const platform::EnvironmentMap spelled = {
      {"Log_Level", "debug"}, {"Token", "secret"}, {"kelvarin_enroll_token", "secret"}};
  EXPECT_EQ(NewFromEnvironment(spelled).config.LogLevel, "debug");
  EXPECT_EQ(WithoutSecrets(spelled).size(), 1u);
}

}  // namespace
}  // namespace kelvarin::config

#include <gtest/gtest.h>

#include "platform/environment.hpp"
#include "support/scoped_env.hpp"

namespace kelvarin::platform {
namespace {

// Windows matches variable names without regard to case: every lookup of ours must too.
TEST(EnvironmentWinTest, NamesMatchWhateverTheirCase) {
  testing::ScopedEnv env;
  env.Set("Kelvarin_Mixed_Case", "v");
  const EnvironmentMap snapshot = EnvironmentSnapshot();
  ASSERT_EQ(snapshot.count("KELVARIN_MIXED_CASE"), 1u);
  EXPECT_EQ(snapshot.at("kelvarin_mixed_case"), "v");
  EXPECT_EQ(GetEnvOrEmpty("kelvarin_mixed_case"), "v");

  const EnvironmentMap spelled = {{"Http_Proxy", "a"}, {"HTTP_PROXY", "b"}};
  EXPECT_EQ(spelled.size(), 1u) << "one variable, as the system holds it";
}

}  // namespace
}  // namespace kelvarin::platform

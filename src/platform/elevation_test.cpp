/*
 * Checks the elevation gate with fake probes for its three outcomes, then asks the platform's real
 * probe once.
 */
#include "platform/elevation.hpp"

#include <gtest/gtest.h>

namespace kelvarin::platform {
namespace {

TEST(ElevationTest, RequireElevatedPrivilegesMessages) {
  EXPECT_TRUE(RequireElevatedPrivileges([]() -> Result<bool> { return true; }).ok());
  const Status refused = RequireElevatedPrivileges([]() -> Result<bool> { return false; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "this program must be run as administrator");
  // A probe that fails must keep its own reason behind the prefix, so it reads differently from a
  // plain refusal.
  const Status broken =
      RequireElevatedPrivileges([]() -> Result<bool> { return Error("access denied"); });
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Message(), "failed to check administrator privileges: access denied");
}

TEST(ElevationTest, TheRealProbeAnswers) {
  // Tests run as root on Linux and as Wine's elevated default user on Windows.
  Result<bool> elevated = IsWindowsAdministrator();
  ASSERT_TRUE(elevated.ok()) << elevated.error().Message();
  // Holds only where the test process itself is elevated; a run as an ordinary user fails here.
  EXPECT_TRUE(*elevated);
}

}  // namespace
}  // namespace kelvarin::platform

// Whether the tests run under Wine, whose file systems keep no Windows security descriptors:
// checks of persisted DACLs apply to real Windows only.
#pragma once

namespace kelvarin::testing {

bool RunningUnderWine();

}  // namespace kelvarin::testing

/*
 * The POSIX build answers with a constant and probes nothing.
 */
#include "support/wine.hpp"

namespace kelvarin::testing {

bool RunningUnderWine() { return false; }

}  // namespace kelvarin::testing

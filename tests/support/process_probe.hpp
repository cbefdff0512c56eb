// Whether a process the tests started (and the code under test should have ended) still runs.
#pragma once

namespace kelvarin::testing {

// POSIX: a live process of that id whose command line names the stand-in osquery (so a reused
// id is not mistaken for it). Windows: a process of that id that has not ended.
bool ProcessIsAlive(unsigned long pid);

}  // namespace kelvarin::testing

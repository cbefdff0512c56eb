// A bounded wait for a file that a real child process writes: such a child runs in real time,
// so the wait polls the file system until the file is there or the time is up.
#pragma once

#include <chrono>
#include <string>

namespace kelvarin::testing {

// True once `path` exists; false when `timeout` passed first.
bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace kelvarin::testing

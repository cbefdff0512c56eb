/*
 * Checks for the file before looking at the clock, so a zero timeout still gets one check; the
 * steady clock keeps wall-clock changes from stretching the wait.
 */
#include "support/wait_for_file.hpp"

#include <filesystem>
#include <thread>

#include "base/path.hpp"

namespace kelvarin::testing {

bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::error_code unknown;
  while (!std::filesystem::exists(PathFromUtf8(path), unknown)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kelvarin::testing

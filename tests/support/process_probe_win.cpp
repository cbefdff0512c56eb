/*
 * Opens the process with just the right to wait; a zero-length wait that times out means it has
 * not ended.
 */
#include <windows.h>

#include "platform/win_util.hpp"
#include "support/process_probe.hpp"

namespace kelvarin::testing {

bool ProcessIsAlive(unsigned long pid) {
  const platform::UniqueWinHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process) return false;
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace kelvarin::testing

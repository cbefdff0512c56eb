// The allocator's free memory, given back to the system. A long-running process calls
// ReturnFreeMemory after a burst of work (a catalog run, an upload pass): the allocator keeps
// what was freed for reuse, and what a burst leaves behind would otherwise stay resident until
// the next one. Best effort, cheap next to the work it follows, and thread-safe.
#pragma once

namespace kelvarin::platform {

void ReturnFreeMemory();

}  // namespace kelvarin::platform

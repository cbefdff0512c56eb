#include "platform/memory.hpp"

namespace kelvarin::platform {

// Nothing to do: the C runtime allocates from a Windows heap, which compacts itself and
// decommits large free blocks at every HeapFree. HeapCompact would only report the largest free
// block; it compacts further only under a debugging flag that turns compaction on free off.
void ReturnFreeMemory() {}

}  // namespace kelvarin::platform

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/memory.hpp"

namespace kelvarin::platform {

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  // glibc keeps freed memory in every thread's arena and trims only the top of the main one on
  // its own; malloc_trim releases the free pages of all arenas.
  (void)::malloc_trim(0);
#endif
  // Other C libraries give free pages back as they go.
}

}  // namespace kelvarin::platform

#include "platform/Allocator.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwick::platform {

void limitAllocatorArenas()
{
#if defined(__GLIBC__)
    // A setting the user made in the environment wins.
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, kAllocatorArenas);
#endif
}

} // namespace tarnwick::platform

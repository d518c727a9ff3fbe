#include "platform/Allocator.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(TARNWICK_JEMALLOC)
// Read by jemalloc when it starts, before main(). Four arenas as kAllocatorArenas says. Freed
// pages go back to the system 100 ms after they were last used, by jemalloc's own thread
// rather than in the middle of a free(): a first sync frees hundreds of megabytes of fetched
// and parsed mail in passing, and keeping them longer raised its peak past 350 MB.
// MALLOC_CONF in the environment still overrides single settings.
extern "C" {
const char *malloc_conf = "narenas:4,background_thread:true,dirty_decay_ms:100,muzzy_decay_ms:0";
}
#endif

namespace tarnwick::platform {

void configureAllocator()
{
#if defined(TARNWICK_JEMALLOC)
    // Keeps malloc_conf in the program: without a reference the linker may drop this file.
    [[maybe_unused]] const char *volatile settings = malloc_conf;
#elif defined(__GLIBC__)
    // A setting the user made in the environment wins.
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, kAllocatorArenas);
#endif
}

} // namespace tarnwick::platform

#include "platform/Allocator.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(TARNWICK_JEMALLOC)
// Read by jemalloc when it starts, before main(). Four arenas as kAllocatorArenas says. Freed
// pages go back to the system a second after they were last used, by jemalloc's own thread
// rather than in the middle of a free(). A first sync frees hundreds of megabytes of fetched
// and parsed mail in passing; handed back sooner, the same pages came straight back as page
// faults, one per 4 KB, and a megabyte message's texts spent more time faulting in than being
// made (in a virtual machine a fault costs tens of microseconds). A second holds about 30 MB
// more at a sync's peak. MALLOC_CONF in the environment still overrides single settings.
extern "C" {
const char *malloc_conf = "narenas:4,background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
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

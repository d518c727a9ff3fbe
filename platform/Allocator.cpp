#include "platform/Allocator.h"

#include "platform/FreedPagesHold.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/types.h>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(TARNWICK_JEMALLOC)
#include <jemalloc/jemalloc.h>

// Read by jemalloc when it starts, before main(). MALLOC_CONF in the environment still
// overrides single settings.
//
// Freed pages go back to the system a second after they were last used, by jemalloc's own
// thread rather than in the middle of a free(). A first sync frees hundreds of megabytes of
// fetched and parsed mail in passing; handed back sooner, the same pages came straight back as
// page faults, and a megabyte message's texts spent more time faulting in than being made (in a
// virtual machine a fault costs tens of microseconds).
//
// Even so a run of the first-sync bench over 6,000 messages took 137,000 page faults, most of
// them in the first writes to a large message's fresh texts. Transparent huge pages, which the
// system grants only where a program asks for them, fault in 2 MB at once: the same run takes
// 27,000 and syncs a fifth faster, and a megabyte preview is filled and painted in under a
// millisecond rather than 7. Over four arenas the huge pages raised the sync's peak by 50-70 MB,
// each arena holding part-used ones of its own. One arena, which every thread reaches through
// its small cache, brings the peak below what four held without huge pages, and was no slower.
// The price: an idle program holds about 18 MB more, and where memory is fragmented a fault in
// a huge-page region may wait for the kernel to compact it. MALLOC_CONF=thp:default turns the
// huge pages off.
extern "C" {
const char *malloc_conf =
    "narenas:1,thp:always,background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}

// The web engine runs its browser side in our process and deletes some objects with a size
// that is not theirs (AddressSanitizer: an 88-byte object deleted as 24 bytes). glibc ignores
// the size; jemalloc's own sized delete trusts it and files the block under the wrong size
// class, and within a few dozen page changes of a page with frames the heap was corrupt: the
// reader crashed, or the main thread hung on a lock inside the engine. These take precedence
// over jemalloc's for every library in the process and let jemalloc look the size up itself,
// which costs a lookup in its page map per delete.
void operator delete(void *pointer, std::size_t) noexcept
{
    std::free(pointer);
}

void operator delete(void *pointer, std::size_t, std::align_val_t) noexcept
{
    std::free(pointer);
}

namespace {

// While a sync holds them (FreedPagesHold), freed pages stay this long after their last use
// rather than a second. Measured over alternating first syncs of the real-shaped folder:
// see the commit that brought it. Ten seconds outlast the pauses between a sync's batches and
// passes; after the sync the pages go back within seconds, as before.
constexpr ssize_t kKeptDirtyDecayMs = 10000;

// The arenas' own settings while a hold exists, to put back after it: the arena jemalloc keeps
// for very large requests has a setting of its own.
std::vector<ssize_t> g_decayBefore;

void keepFreedPages(bool keep)
{
    unsigned arenas = 0;
    size_t size = sizeof arenas;
    if (mallctl("arenas.narenas", &arenas, &size, nullptr, 0) != 0)
        return;
    if (keep)
        g_decayBefore.assign(arenas, -2);
    for (unsigned i = 0; i < arenas; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "arena.%u.dirty_decay_ms", i);
        ssize_t before = 0;
        size = sizeof before;
        // An arena not made yet answers with an error, and is left alone.
        if (mallctl(name, &before, &size, nullptr, 0) != 0)
            continue;
        if (keep) {
            g_decayBefore[i] = before;
            if (before >= 0 && before < kKeptDirtyDecayMs) {
                ssize_t kept = kKeptDirtyDecayMs;
                mallctl(name, nullptr, nullptr, &kept, sizeof kept);
            }
        } else if (i < g_decayBefore.size() && g_decayBefore[i] >= 0) {
            ssize_t restored = g_decayBefore[i];
            mallctl(name, nullptr, nullptr, &restored, sizeof restored);
        }
    }
}

} // namespace
#else
namespace {
// glibc's allocator gives each thread that allocates an arena of its own, and rarely hands
// back what one thread frees; two arenas keep what it holds near what the threads use.
constexpr int kAllocatorArenas = 2;
} // namespace
#endif

namespace tarnwick::platform {

void configureAllocator()
{
#if defined(TARNWICK_JEMALLOC)
    // Keeps malloc_conf in the program: without a reference the linker may drop this file.
    [[maybe_unused]] const char *volatile settings = malloc_conf;
    FreedPagesHold::setKeeper(keepFreedPages);
#elif defined(__GLIBC__)
    // A setting the user made in the environment wins.
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, kAllocatorArenas);
#endif
}

} // namespace tarnwick::platform

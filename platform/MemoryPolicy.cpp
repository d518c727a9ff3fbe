#include "platform/MemoryPolicy.h"

#include <malloc.h>
#include <mutex>

namespace tarnwick::platform {

namespace {

// Past this a buffer gets a mapping of its own. Few buffers are larger (whole fetch answers,
// the renderings of the largest messages), but served from the heap they leave holes that
// smaller, longer-lived allocations then pin: over a first sync the heap grew by tens of MB
// with nothing more in use. Lower thresholds cost far more time than they save memory: at
// 4 MiB the text of a 2 MB body (4 MB as UTF-16, just past it) got a fresh mapping for its
// rendering, its raw text and its preview, each faulted in page by page (some 15 us a page on
// the machines we measure on, about 60 ms for one such message), and a first sync of 6,000
// messages peaked no higher with 8 MiB.
constexpr int kMapThreshold = 8 * 1024 * 1024;
constexpr int kTrimThreshold = 64 * 1024 * 1024;

} // namespace

void MemoryPolicy::apply()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, kMapThreshold);
        mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    });
}

} // namespace tarnwick::platform

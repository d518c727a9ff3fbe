#include "platform/MemoryPolicy.h"

#include <malloc.h>
#include <mutex>

namespace tarnwick::platform {

namespace {

// Past this a buffer gets a mapping of its own. Few buffers are larger (whole fetch answers,
// the renderings of the largest messages), but served from the heap they leave holes that
// smaller, longer-lived allocations then pin: over a first sync the heap grew by tens of MB
// with nothing more in use. Lower thresholds cost far more time than they save memory.
constexpr int kMapThreshold = 4 * 1024 * 1024;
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

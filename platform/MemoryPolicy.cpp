#include "platform/MemoryPolicy.h"

#include <malloc.h>
#include <mutex>

namespace tarnwick::platform {

namespace {

// The largest threshold the allocator accepts on 64-bit systems.
constexpr int kMapThreshold = 32 * 1024 * 1024;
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

#pragma once

namespace tarnwick::platform {

// The process's memory allocator settings for mail work. A sync hands multi-megabyte buffers
// (fetched messages, their renderings, store rows) from thread to thread; with the allocator's
// defaults each of them is a fresh mapping whose pages fault in one by one and go back to the
// system when freed, which costs more than the work on the bytes. Raising the mapping
// threshold to 8 MiB serves them from the heap instead, and a trim threshold of 64 MiB keeps
// at most that much freed memory per heap for reuse. Larger buffers are still mapped and
// returned at once: the few that big would otherwise fragment the heap.
// Process-wide; any thread; only the first call does anything.
class MemoryPolicy final {
public:
    static void apply();

    MemoryPolicy() = delete;
};

} // namespace tarnwick::platform
